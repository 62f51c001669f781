#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zephra {

class JSONValue;

// Thrown when text is not JSON or a value cannot be written (NaN, infinity).
class JSONError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The members of a JSON object: unique keys (canonically equivalent texts are
// one key), kept in insertion order so that what we write reads naturally;
// order never affects equality.
class JSONObject {
public:
    using Member = std::pair<std::string, JSONValue>;

    JSONObject();
    JSONObject(std::initializer_list<Member> members);
    // A later member with a key already present replaces the earlier value in place.
    explicit JSONObject(std::vector<Member> members);

    const JSONValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Defined after JSONValue: a Member must be complete before anything asks
    // about it, or clang settles pair's traits on the incomplete type.
    std::size_t size() const;
    bool empty() const;

    // Sets or replaces one member.
    void set(std::string key, JSONValue value);
    bool remove(std::string_view key);

    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    const std::vector<Member>& members() const { return m_members; }

    bool operator==(const JSONObject& other) const;

private:
    struct Index;
    std::optional<std::size_t> position(std::string_view key) const;
    void insertOrAssign(std::string&& key, JSONValue&& value);
    bool indexUniqueMembers();
    void rebuildIndex();
    std::vector<Member> m_members;
    // Hash index for large objects, shared between copies until one changes.
    std::shared_ptr<Index> m_index;
    // Keys in NFC compare by bytes alone; others need canonical comparison.
    bool m_allKeysNFC = true;
};

struct JSONWriteOptions {
    bool sortedKeys = false;
    bool escapeSlashes = false;
    bool pretty = false;
    // Pretty output only: `"key" : value`, for formats that write it so.
    bool spaceBeforeColon = false;
};

// An immutable JSON value. Numbers are doubles; there is no integer case.
class JSONValue {
public:
    enum class Kind { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
    using Object = JSONObject;

    JSONValue() = default;
    JSONValue(std::nullptr_t) { }
    JSONValue(bool value)
        : m_storage(value)
    {
    }
    template<typename N>
        requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
    JSONValue(N value)
        : m_storage(static_cast<double>(value))
    {
    }
    JSONValue(const char* text)
        : m_storage(std::make_shared<const std::string>(text))
    {
    }
    JSONValue(std::string text)
        : m_storage(std::make_shared<const std::string>(std::move(text)))
    {
    }
    JSONValue(std::string_view text)
        : m_storage(std::make_shared<const std::string>(text))
    {
    }
    JSONValue(Array elements)
        : m_storage(std::make_shared<const Array>(std::move(elements)))
    {
    }
    JSONValue(Object members)
        : m_storage(std::make_shared<const Object>(std::move(members)))
    {
    }

    static JSONValue array(std::initializer_list<JSONValue> elements) { return JSONValue(Array(elements)); }
    static JSONValue object(std::initializer_list<JSONObject::Member> members) { return JSONValue(Object(members)); }

    Kind kind() const { return static_cast<Kind>(m_storage.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Member of an object; absent for a missing key and for every other kind.
    // A member holding JSON null yields a present null value.
    std::optional<JSONValue> operator[](std::string_view key) const;
    const JSONValue* find(std::string_view key) const;

    std::optional<std::string> stringValue() const;
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;
    // Rounded half away from zero; absent outside the signed 64-bit range.
    std::optional<std::int64_t> intValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;

    // Borrowing accessors for hot paths: null when the kind differs.
    const std::string* asString() const;
    const Array* asArray() const;
    const Object* asObject() const;

    // Texts compare by canonical equivalence, numbers by IEEE, objects ignore order.
    bool operator==(const JSONValue& other) const;
    std::size_t hash() const;

    // Throws JSONError("JSON inválido") for anything but one well-formed JSON
    // document in valid UTF-8.
    static JSONValue parse(std::string_view text);
    // Throws JSONError for NaN and infinities.
    std::string serialized(const JSONWriteOptions& options = {}) const;

private:
    std::variant<std::monostate, bool, double, std::shared_ptr<const std::string>, std::shared_ptr<const Array>,
        std::shared_ptr<const Object>>
        m_storage;
};

inline std::size_t JSONObject::size() const
{
    return m_members.size();
}

inline bool JSONObject::empty() const
{
    return m_members.empty();
}

inline std::vector<JSONObject::Member>::const_iterator JSONObject::begin() const
{
    return m_members.begin();
}

inline std::vector<JSONObject::Member>::const_iterator JSONObject::end() const
{
    return m_members.end();
}

struct JSONValueHash {
    std::size_t operator()(const JSONValue& value) const { return value.hash(); }
};

} // namespace zephra
