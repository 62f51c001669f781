#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class Regex;

// The "@path" and "@\"path with spaces\"" mentions of a typed message.
// Stateless; `find` may be called from any thread.
namespace FileMentions {

struct Mention {
    std::string token; // as quoted back to the model
    std::string path;  // as written
    bool operator==(const Mention&) const = default;
};

// An "@" after a word character or another "@" starts no mention, so e-mail
// addresses are left alone.
const Regex& regex();
// , . ; : ! ? ) ] } ' "
bool isTrailingPunctuation(char character);

// One mention per distinct path, in order of first appearance; text between
// backticks (inline code) is skipped.
std::vector<Mention> find(std::string_view text);

} // namespace FileMentions

} // namespace zephra
