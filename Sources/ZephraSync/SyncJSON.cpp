/*
 * Writes and reads the JSON of sync records. `encode` serialises with sorted keys and escaped
 * slashes. `time` writes seconds, and `bytes` writes base64 text. The free `read…` helpers return
 * nothing when the value is missing or has the wrong type. `Reader` wraps one object, and each
 * getter throws a JSONError worded "record.key: problem". Each `optional…` getter first asks
 * `optional(key)` and then calls the strict getter, so a member that is present but mistyped
 * throws rather than being skipped.
 */
#include "ZephraSync/SyncJSON.h"

#include "ZephraModelKit/Support/Base64.h"

#include <cmath>

namespace zephra::SyncJSON {

std::string encode(const JSONValue& value)
{
    JSONWriteOptions options;
    // With sorted keys, the bytes do not depend on the order in which members were set.
    options.sortedKeys = true;
    options.escapeSlashes = true;
    return value.serialized(options);
}

JSONValue time(Date date)
{
    return JSONValue(date.unixSeconds());
}

JSONValue bytes(std::string_view data)
{
    return JSONValue(base64::encode(data));
}

std::optional<Date> readTime(const JSONValue* value)
{
    // The kind is checked before `doubleValue()` is dereferenced, so a text or Boolean gives
    // nothing instead of an empty optional being read.
    if (!value || value->kind() != JSONValue::Kind::number)
        return std::nullopt;
    return Date::fromUnixSeconds(*value->doubleValue());
}

std::optional<std::string> readBytes(const JSONValue* value)
{
    if (!value || !value->asString())
        return std::nullopt;
    return base64::decode(*value->asString());
}

std::optional<std::int64_t> readInt(const JSONValue* value)
{
    if (!value || value->kind() != JSONValue::Kind::number)
        return std::nullopt;
    const double number = *value->doubleValue();
    // Rejects fractions, NaN (its floor never equals itself) and values past either bound. For
    // example, 2.5 floors to 2, which differs, so it gives nothing; 3.0 gives 3; infinity floors
    // to itself but fails the upper bound.
    if (std::floor(number) != number || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<std::uint64_t> readUInt(const JSONValue* value)
{
    if (!value || value->kind() != JSONValue::Kind::number)
        return std::nullopt;
    const double number = *value->doubleValue();
    // Same checks for unsigned values, so -1 gives nothing and 0 gives 0.
    if (std::floor(number) != number || number < 0 || number >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

bool isAbsent(const JSONValue* value)
{
    // A member written as null reads exactly like a missing one.
    return !value || value->kind() == JSONValue::Kind::null;
}

// Keeps a reference to `value`, so the Reader must not outlive the JSON it reads.
Reader::Reader(const JSONValue& value, std::string_view record)
    : m_value(value)
    , m_record(record)
{
    if (!value.asObject())
        throw JSONError(m_record + ": not an object");
}

void Reader::fail(std::string_view key, std::string_view problem) const
{
    // For example, a missing path in a project throws "SyncProject.path: missing".
    throw JSONError(m_record + "." + std::string(key) + ": " + std::string(problem));
}

const JSONValue* Reader::optional(std::string_view key) const
{
    const JSONValue* value = m_value.find(key);
    return isAbsent(value) ? nullptr : value;
}

const JSONValue& Reader::required(std::string_view key) const
{
    // Because this builds on `optional`, a required member that is null fails as "missing".
    const JSONValue* value = optional(key);
    if (!value)
        fail(key, "missing");
    return *value;
}

std::string Reader::string(std::string_view key) const
{
    const auto text = required(key).asString();
    if (!text)
        fail(key, "not a text");
    return *text;
}

std::optional<std::string> Reader::optionalString(std::string_view key) const
{
    // Looks the key up twice: once to test presence and once inside `string`, which throws if the
    // member is not text.
    return optional(key) ? std::optional(string(key)) : std::nullopt;
}

bool Reader::boolean(std::string_view key) const
{
    const JSONValue& value = required(key);
    if (value.kind() != JSONValue::Kind::boolean)
        fail(key, "not a Boolean");
    return *value.boolValue();
}

std::optional<bool> Reader::optionalBoolean(std::string_view key) const
{
    return optional(key) ? std::optional(boolean(key)) : std::nullopt;
}

std::int64_t Reader::int64(std::string_view key) const
{
    const auto number = readInt(&required(key));
    if (!number)
        fail(key, "not a whole number");
    return *number;
}

std::optional<std::int64_t> Reader::optionalInt64(std::string_view key) const
{
    return optional(key) ? std::optional(int64(key)) : std::nullopt;
}

std::uint64_t Reader::uint64(std::string_view key) const
{
    const auto number = readUInt(&required(key));
    if (!number)
        fail(key, "not an unsigned whole number");
    return *number;
}

std::string Reader::bytes(std::string_view key) const
{
    const auto data = readBytes(&required(key));
    if (!data)
        fail(key, "not base64");
    return *data;
}

Date Reader::time(std::string_view key) const
{
    const auto date = readTime(&required(key));
    if (!date)
        fail(key, "not a time");
    return *date;
}

std::optional<Date> Reader::optionalTime(std::string_view key) const
{
    return optional(key) ? std::optional(time(key)) : std::nullopt;
}

const JSONValue::Array& Reader::array(std::string_view key) const
{
    const auto* elements = required(key).asArray();
    if (!elements)
        fail(key, "not an array");
    return *elements;
}

const JSONValue::Array* Reader::optionalArray(std::string_view key) const
{
    // The pointer points into the wrapped value and stays valid only while that value lives.
    return optional(key) ? &array(key) : nullptr;
}

} // namespace zephra::SyncJSON
