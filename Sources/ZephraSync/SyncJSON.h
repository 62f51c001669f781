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

} // namespace zephra::SyncJSON
