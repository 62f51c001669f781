#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading service replies member by member: a member of another JSON type
// than the one wanted counts as absent.
namespace zephra::servicereply {

// The body as one JSON value; absent when it is not JSON.
std::optional<JSONValue> parse(std::string_view body);

std::optional<std::string> string(const JSONValue& value, std::string_view key);
std::optional<bool> boolean(const JSONValue& value, std::string_view key);
std::optional<double> number(const JSONValue& value, std::string_view key);
// A number rounded half away from zero, absent outside the signed 64-bit range.
std::optional<std::int64_t> integer(const JSONValue& value, std::string_view key);
const JSONValue::Array* array(const JSONValue& value, std::string_view key);
const JSONValue* object(const JSONValue& value, std::string_view key);

} // namespace zephra::servicereply
