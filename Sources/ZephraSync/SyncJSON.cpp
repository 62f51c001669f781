#include "ZephraSync/SyncJSON.h"

#include "ZephraModelKit/Support/Base64.h"

#include <cmath>

namespace zephra::SyncJSON {

std::string encode(const JSONValue& value)
{
    JSONWriteOptions options;
    options.sortedKeys = true;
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
    if (std::floor(number) != number || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<std::uint64_t> readUInt(const JSONValue* value)
{
    if (!value || value->kind() != JSONValue::Kind::number)
        return std::nullopt;
    const double number = *value->doubleValue();
    if (std::floor(number) != number || number < 0 || number >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

bool isAbsent(const JSONValue* value)
{
    return !value || value->kind() == JSONValue::Kind::null;
}

} // namespace zephra::SyncJSON
