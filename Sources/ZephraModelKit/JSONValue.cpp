#include "ZephraModelKit/JSONValue.h"

#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Text.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace zephra {

namespace {

// Up to this many members a linear scan beats hashing the key.
constexpr std::size_t indexThreshold = 16;

std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

std::uint64_t combine(std::uint64_t seed, std::uint64_t value) { return mix(seed ^ (value + 0x9e3779b97f4a7c15ULL)); }

} // namespace

// Open addressing over member positions; each slot keeps the key's hash so
// probing and growing never rehash key text.
struct JSONObject::Index {
    struct Slot {
        std::uint32_t position = 0; // member position + 1; 0 marks an empty slot
        std::uint32_t hash = 0;
    };
    std::vector<Slot> slots;

    static std::uint32_t hashKey(std::string_view key) { return static_cast<std::uint32_t>(mix(text::canonicalHash(key))); }

    std::size_t mask() const { return slots.size() - 1; }

    void reset(std::size_t memberCount)
    {
        std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2 * memberCount, 32));
        slots.assign(capacity, Slot {});
    }

    bool needsGrowth(std::size_t memberCount) const { return 2 * memberCount > slots.size(); }

    void insert(std::size_t position, std::uint32_t hash)
    {
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            if (slots[i].position == 0) {
                slots[i] = { static_cast<std::uint32_t>(position + 1), hash };
                return;
            }
        }
    }

    template<typename Matches>
    std::optional<std::size_t> find(std::uint32_t hash, const Matches& matches) const
    {
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots[i];
            if (slot.position == 0)
                return std::nullopt;
            if (slot.hash == hash && matches(slot.position - 1))
                return slot.position - 1;
        }
    }
};

JSONObject::JSONObject() = default;

JSONObject::JSONObject(std::initializer_list<Member> members)
{
    m_members.reserve(members.size());
    for (const Member& member : members)
        insertOrAssign(std::string(member.first), JSONValue(member.second));
}

JSONObject::JSONObject(std::vector<Member> members)
    : m_members(std::move(members))
{
    // Parsed objects almost never repeat a key, so the vector is kept as it
    // is and only rebuilt member by member when a repeat turns up.
    if (indexUniqueMembers())
        return;
    std::vector<Member> input = std::move(m_members);
    m_members.clear();
    m_members.reserve(input.size());
    m_index.reset();
    m_allKeysNFC = true;
    for (Member& member : input)
        insertOrAssign(std::move(member.first), std::move(member.second));
}

bool JSONObject::indexUniqueMembers()
{
    m_allKeysNFC = std::all_of(m_members.begin(), m_members.end(), [](const Member& member) { return text::isNFC(member.first); });
    auto sameKey = [&](const std::string& a, const std::string& b) {
        return m_allKeysNFC ? a == b : text::canonicallyEquivalent(a, b);
    };
    if (m_members.size() <= indexThreshold) {
        for (std::size_t i = 1; i < m_members.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (sameKey(m_members[i].first, m_members[j].first))
                    return false;
            }
        }
        return true;
    }
    auto index = std::make_shared<Index>();
    index->reset(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        std::uint32_t hash = Index::hashKey(m_members[i].first);
        auto repeated = index->find(hash, [&](std::size_t position) { return sameKey(m_members[position].first, m_members[i].first); });
        if (repeated)
            return false;
        index->insert(i, hash);
    }
    m_index = std::move(index);
    return true;
}

std::optional<std::size_t> JSONObject::position(std::string_view key) const
{
    if (m_index) {
        return m_index->find(Index::hashKey(key),
            [&](std::size_t position) { return text::canonicallyEquivalent(m_members[position].first, key); });
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].first == key)
            return i;
    }
    // Keys are texts, and texts are equal when canonically equivalent; when
    // every key involved is in NFC that is plain byte equality.
    if (m_allKeysNFC && text::isNFC(key))
        return std::nullopt;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (text::canonicallyEquivalent(m_members[i].first, key))
            return i;
    }
    return std::nullopt;
}

const JSONValue* JSONObject::find(std::string_view key) const
{
    auto found = position(key);
    return found ? &m_members[*found].second : nullptr;
}

void JSONObject::insertOrAssign(std::string&& key, JSONValue&& value)
{
    if (auto found = position(key)) {
        m_members[*found].second = std::move(value);
        return;
    }
    if (m_allKeysNFC && !text::isNFC(key))
        m_allKeysNFC = false;
    m_members.emplace_back(std::move(key), std::move(value));
    if (m_members.size() <= indexThreshold)
        return;
    if (!m_index || m_index.use_count() > 1 || m_index->needsGrowth(m_members.size())) {
        rebuildIndex();
        return;
    }
    std::size_t added = m_members.size() - 1;
    m_index->insert(added, Index::hashKey(m_members[added].first));
}

void JSONObject::set(std::string key, JSONValue value) { insertOrAssign(std::move(key), std::move(value)); }

bool JSONObject::remove(std::string_view key)
{
    auto found = position(key);
    if (!found)
        return false;
    m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(*found));
    rebuildIndex();
    return true;
}

void JSONObject::rebuildIndex()
{
    m_allKeysNFC = true;
    for (const Member& member : m_members)
        m_allKeysNFC = m_allKeysNFC && text::isNFC(member.first);
    if (m_members.size() <= indexThreshold) {
        m_index.reset();
        return;
    }
    auto index = std::make_shared<Index>();
    index->reset(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i)
        index->insert(i, Index::hashKey(m_members[i].first));
    m_index = std::move(index);
}

bool JSONObject::operator==(const JSONObject& other) const
{
    if (size() != other.size())
        return false;
    // Keys are unique on both sides, so finding every member of one in the
    // other with an equal value means the same set of members.
    for (const auto& [key, value] : m_members) {
        const JSONValue* counterpart = other.find(key);
        if (!counterpart || !(*counterpart == value))
            return false;
    }
    return true;
}

std::optional<JSONValue> JSONValue::operator[](std::string_view key) const
{
    if (const JSONValue* member = find(key))
        return *member;
    return std::nullopt;
}

const JSONValue* JSONValue::find(std::string_view key) const
{
    const Object* object = asObject();
    return object ? object->find(key) : nullptr;
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (const std::string* text = asString())
        return *text;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const bool* flag = std::get_if<bool>(&m_storage))
        return *flag;
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const
{
    if (const double* number = std::get_if<double>(&m_storage))
        return *number;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const
{
    const double* number = std::get_if<double>(&m_storage);
    if (!number)
        return std::nullopt;
    double rounded = std::round(*number); // halves away from zero
    // Both bounds are powers of two and exact as doubles; NaN fails both tests.
    constexpr double lower = -9223372036854775808.0;
    constexpr double upper = 9223372036854775808.0;
    if (!(rounded >= lower && rounded < upper))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const
{
    if (const Array* elements = asArray())
        return *elements;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const
{
    if (const Object* members = asObject())
        return *members;
    return std::nullopt;
}

const std::string* JSONValue::asString() const
{
    auto* text = std::get_if<std::shared_ptr<const std::string>>(&m_storage);
    return text ? text->get() : nullptr;
}

const JSONValue::Array* JSONValue::asArray() const
{
    auto* elements = std::get_if<std::shared_ptr<const Array>>(&m_storage);
    return elements ? elements->get() : nullptr;
}

const JSONValue::Object* JSONValue::asObject() const
{
    auto* members = std::get_if<std::shared_ptr<const Object>>(&m_storage);
    return members ? members->get() : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const
{
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return *boolValue() == *other.boolValue();
    case Kind::number:
        return *doubleValue() == *other.doubleValue();
    case Kind::string:
        return text::canonicallyEquivalent(*asString(), *other.asString());
    case Kind::array:
        // No shortcut for shared storage: an array holding NaN is unequal to itself.
        return *asArray() == *other.asArray();
    case Kind::object:
        return *asObject() == *other.asObject();
    }
    return false;
}

std::size_t JSONValue::hash() const
{
    auto seed = static_cast<std::uint64_t>(kind()) + 1;
    switch (kind()) {
    case Kind::null:
        return mix(seed);
    case Kind::boolean:
        return combine(seed, *boolValue() ? 1 : 0);
    case Kind::number: {
        double number = *doubleValue();
        if (number == 0)
            number = 0; // -0 hashes as 0, since they are equal
        return combine(seed, std::bit_cast<std::uint64_t>(number));
    }
    case Kind::string:
        return combine(seed, text::canonicalHash(*asString()));
    case Kind::array: {
        std::uint64_t result = seed;
        for (const JSONValue& element : *asArray())
            result = combine(result, element.hash());
        return combine(result, asArray()->size());
    }
    case Kind::object: {
        // A sum of per-member hashes does not depend on member order.
        std::uint64_t sum = 0;
        for (const auto& [key, value] : *asObject())
            sum += combine(text::canonicalHash(key), value.hash());
        return combine(seed, sum);
    }
    }
    return seed;
}

namespace {

JSONValue fromElement(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::NULL_VALUE:
        return JSONValue(nullptr);
    case element_type::BOOL:
        return JSONValue(element.get_bool().value_unsafe());
    case element_type::INT64:
        return JSONValue(static_cast<double>(element.get_int64().value_unsafe()));
    case element_type::UINT64:
        return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
        return JSONValue(element.get_double().value_unsafe());
    case element_type::STRING:
        return JSONValue(element.get_string().value_unsafe());
    case element_type::ARRAY: {
        simdjson::dom::array array = element.get_array().value_unsafe();
        JSONValue::Array elements;
        elements.reserve(array.size());
        for (simdjson::dom::element child : array)
            elements.push_back(fromElement(child));
        return JSONValue(std::move(elements));
    }
    case element_type::OBJECT: {
        simdjson::dom::object object = element.get_object().value_unsafe();
        std::vector<JSONObject::Member> members;
        members.reserve(object.size());
        for (simdjson::dom::key_value_pair member : object)
            members.emplace_back(std::string(member.key), fromElement(member.value));
        return JSONValue(JSONObject(std::move(members)));
    }
    }
    return JSONValue();
}

// The reader refuses integers beyond the 64-bit ranges; JSON numbers have no
// such limit, so such integers get a ".0" and are read as doubles instead.
std::string withLongIntegersAsFractions(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            out.append(text.substr(i, end - i));
            std::size_t digits = end - i - (c == '-' ? 1 : 0);
            bool continues = end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
            if (digits >= 19 && !continues)
                out += ".0";
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Larger documents get a parser of their own, so no thread keeps their
// buffers alive afterwards.
constexpr std::size_t reusedParserLimit = 1 << 20;

simdjson::error_code parseWith(simdjson::dom::parser& parser, std::string_view text, JSONValue& result)
{
    simdjson::dom::element root;
    // An empty view may have no data at all; simdjson copies from it.
    const char* data = text.data() ? text.data() : "";
    auto error = parser.parse(data, text.size(), true).get(root);
    if (!error)
        result = fromElement(root);
    return error;
}

simdjson::error_code parseDocument(std::string_view text, JSONValue& result)
{
    if (text.size() > reusedParserLimit) {
        simdjson::dom::parser parser;
        return parseWith(parser, text, result);
    }
    // Providers parse a small event payload per streamed chunk; a parser per
    // thread keeps its buffers between calls.
    static thread_local simdjson::dom::parser parser;
    return parseWith(parser, text, result);
}

} // namespace

JSONValue JSONValue::parse(std::string_view text)
{
    JSONValue result;
    auto error = parseDocument(text, result);
    if (error == simdjson::NUMBER_ERROR)
        error = parseDocument(withLongIntegersAsFractions(text), result);
    if (error)
        throw JSONError("JSON inválido");
    return result;
}

std::string JSONValue::serialized(const JSONWriteOptions& options) const
{
    JSONWriter writer(options);
    writer.value(*this);
    return writer.take();
}

} // namespace zephra
