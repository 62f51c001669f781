#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"

#include <optional>
#include <string>
#include <string_view>

// The JSON of records inside sealed records: keys sorted, no pretty printing,
// times as seconds since 1970 (fraction kept), bytes as padded base64. One
// value always encodes to the same bytes.
namespace zephra::SyncJSON {

std::string encode(const JSONValue& value);

JSONValue time(Date date);
JSONValue bytes(std::string_view data);

// Readers for decoding: nothing when the value is missing or of another type.
std::optional<Date> readTime(const JSONValue* value);
std::optional<std::string> readBytes(const JSONValue* value);
std::optional<std::int64_t> readInt(const JSONValue* value);
std::optional<std::uint64_t> readUInt(const JSONValue* value);
// A member that is absent or null.
bool isAbsent(const JSONValue* value);

// Strict reading of one record: a required member that is missing, null or
// of another type, and an optional one of another type, throw JSONError, so
// one bad member rejects the whole record. Unknown members are ignored.
class Reader {
public:
    // Throws when `value` is not an object.
    Reader(const JSONValue& value, std::string_view record);

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::int64_t int64(std::string_view key) const;
    std::optional<std::int64_t> optionalInt64(std::string_view key) const;
    std::uint64_t uint64(std::string_view key) const;
    std::string bytes(std::string_view key) const;
    Date time(std::string_view key) const;
    std::optional<Date> optionalTime(std::string_view key) const;
    const JSONValue::Array& array(std::string_view key) const;
    const JSONValue::Array* optionalArray(std::string_view key) const;
    // Present and not null: the value, of any kind.
    const JSONValue* optional(std::string_view key) const;
    const JSONValue& required(std::string_view key) const;

    [[noreturn]] void fail(std::string_view key, std::string_view problem) const;

private:
    const JSONValue& m_value;
    std::string m_record;
};

// Decodes `bytes` as a record type with `fromJSON`; any failure is JSONError.
template<typename Record>
Record decode(std::string_view bytes)
{
    return Record::fromJSON(JSONValue::parse(bytes));
}

} // namespace zephra::SyncJSON
