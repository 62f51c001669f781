#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

class JSONWriter;

enum class Role { user, assistant };
std::string_view toText(Role role);
std::optional<Role> roleFromText(std::string_view text);

// Texts compare by canonical equivalence, as everywhere in the product.
struct TextBlock {
    std::string text;
    bool operator==(const TextBlock& other) const;
};

struct ToolUseBlock {
    std::string id;
    std::string name;
    JSONValue input;
    bool operator==(const ToolUseBlock& other) const;
};

struct ToolResultBlock {
    std::string toolUseId;
    std::string content;
    bool isError = false;
    bool operator==(const ToolResultBlock& other) const;
};

using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock>;

// Thrown when a message or block does not read; the description says why.
class MessageDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Message {
    Role role = Role::user;
    std::vector<ContentBlock> content;
    std::optional<std::string> signature;

    static Message user(std::string text);
    // The texts of all text blocks, joined with nothing between them.
    std::string text() const;

    bool operator==(const Message& other) const;

    // The JSON form shared by session files and request bodies.
    void write(JSONWriter& writer) const;
    std::string encoded() const;
    JSONValue toJSON() const;
    static Message fromJSON(const JSONValue& value); // throws MessageDecodingError
    static Message decode(std::string_view text);   // throws JSONError or MessageDecodingError
};

void writeContentBlock(JSONWriter& writer, const ContentBlock& block);
ContentBlock contentBlockFromJSON(const JSONValue& value);

} // namespace zephra
