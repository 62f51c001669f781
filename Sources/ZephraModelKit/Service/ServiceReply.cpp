#include "ZephraModelKit/Service/ServiceReply.h"

namespace zephra::servicereply {

std::optional<JSONValue> parse(std::string_view body)
{
    try {
        return JSONValue::parse(body);
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

std::optional<std::string> string(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member ? member->stringValue() : std::nullopt;
}

std::optional<bool> boolean(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member ? member->boolValue() : std::nullopt;
}

std::optional<double> number(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member ? member->doubleValue() : std::nullopt;
}

std::optional<std::int64_t> integer(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member ? member->intValue() : std::nullopt;
}

const JSONValue::Array* array(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member ? member->asArray() : nullptr;
}

const JSONValue* object(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = value.find(key);
    return member && member->asObject() ? member : nullptr;
}

} // namespace zephra::servicereply
