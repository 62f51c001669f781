#pragma once

#include <string>
#include <string_view>

namespace zephra {

// Replaces what looks like a credential with "[redacted]": the token after
// "Bearer ", API-key-shaped words ("sk-" and a long run of key characters),
// and the value after a key named like a secret ("password", "secret",
// "token", "apikey", "api_key", "x-api-key", "authorization", "cookie",
// "credential", "private_key"), in the forms `key: value`, `key=value` and
// `"key": "value"`. Reports promise to carry no passwords or tokens, and log
// lines come from everywhere, so every text is filtered as it is added.
// Returns the text unchanged when nothing matched.
std::string redactSecrets(std::string_view text);

inline constexpr std::string_view redactedMarker = "[redacted]";

} // namespace zephra
