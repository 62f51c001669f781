// The YAML subset and front matter: any text gives a value or the subset's
// own error, never anything else; the value is an object or an array that the
// JSON writer can write (no infinite numbers); a document split into front
// matter and body loses none of its text.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraCodeKit/Settings/YAMLSubset.h"
#include "ZephraModelKit/Support/UTF8.h"

using namespace zephra;

namespace {

// Text that is not UTF-8 is written with U+FFFD, so only UTF-8 text must come
// back unchanged.
void writable(const JSONValue& value, bool utf8Text)
{
    try {
        JSONValue again = JSONValue::parse(value.serialized());
        fuzz::require(!utf8Text || again == value, "a value read from YAML changes when written as JSON");
    } catch (const JSONError&) {
        fuzz::fail("a value read from YAML cannot be written as JSON");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = fuzz::bytes(data, size);
    bool utf8Text = utf8::isValid(text);
    try {
        JSONValue value = YAMLSubset::parse(text);
        fuzz::require(value.asObject() || value.asArray(), "YAML gave neither an object nor an array");
        writable(value, utf8Text);
    } catch (const YAMLSubset::ParseError& error) {
        fuzz::require(error.line >= 1, "a YAML error names no line");
    }

    auto split = Frontmatter::split(text);
    std::string normalized;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normalized += text[i];
    }
    if (!split.frontmatter) {
        fuzz::require(split.body == normalized, "a document without front matter is not all body");
    } else {
        fuzz::require(normalized.starts_with("---\n"), "front matter without an opening line");
        fuzz::require(normalized.find(*split.frontmatter) != std::string::npos, "front matter not in the document");
        fuzz::require(normalized.ends_with(split.body), "the body is not the document's end");
    }
    try {
        auto document = Frontmatter::parse(text);
        fuzz::require(document.fields.asObject() || document.fields.asArray(), "front matter is neither object nor array");
        writable(document.fields, utf8Text);
    } catch (const Frontmatter::InvalidError&) {
    }
    return 0;
}
