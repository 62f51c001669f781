// The JSON scanner: it never reads outside its range, every opening it
// reports is closed in order when it finishes, and every document the full
// parser accepts and that nests at most 64 deep it walks to the end, seeing
// every scalar the parser keeps.
#include "FuzzSupport.h"

#include "VigilKit/JSONScanner.h"
#include "ZephraModelKit/JSONValue.h"

#include <algorithm>
#include <vector>

using namespace zephra;

namespace {

std::size_t scalars(const JSONValue& value)
{
    if (auto* array = value.asArray()) {
        std::size_t count = 0;
        for (const auto& element : *array)
            count += scalars(element);
        return count;
    }
    if (auto* object = value.asObject()) {
        std::size_t count = 0;
        for (const auto& member : *object)
            count += scalars(member.second);
        return count;
    }
    return 1;
}

std::size_t depth(const JSONValue& value)
{
    std::size_t deepest = 0;
    if (auto* array = value.asArray()) {
        for (const auto& element : *array)
            deepest = std::max(deepest, depth(element));
        return deepest + 1;
    }
    if (auto* object = value.asObject()) {
        for (const auto& member : *object)
            deepest = std::max(deepest, depth(member.second));
        return deepest + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = fuzz::bytes(data, size);
    std::vector<char> open;
    std::size_t values = 0;
    bool consistent = true;
    auto outcome = JSONScanner::scan(text, 64, [&](const JSONScanner::Event& event) {
        switch (event.kind) {
        case JSONScanner::Event::Kind::open:
            consistent = consistent && event.depth == open.size() && text[event.offset] == event.bracket;
            open.push_back(event.bracket);
            break;
        case JSONScanner::Event::Kind::close:
            consistent = consistent && !open.empty() && open.back() == event.bracket && event.depth == open.size() - 1
                && event.end <= text.size();
            if (!open.empty())
                open.pop_back();
            break;
        case JSONScanner::Event::Kind::value:
            consistent = consistent && event.valueBegin <= event.valueEnd && event.valueEnd <= text.size();
            if (event.isString)
                JSONScanner::string(text, event.valueBegin, event.valueEnd);
            ++values;
            break;
        }
        return true;
    });
    if (!consistent)
        fuzz::fail("an event does not fit the walk");
    if (outcome == JSONScanner::Outcome::finished && !open.empty())
        fuzz::fail("finished with containers open");
    JSONValue parsed;
    try {
        parsed = JSONValue::parse(text);
    } catch (const JSONError&) {
        return 0;
    }
    if (outcome != JSONScanner::Outcome::finished && depth(parsed) <= 64)
        fuzz::fail("a document the parser accepts was not walked to its end");
    // Keys are not values; the parser keeps one value of a repeated key, the
    // scanner sees them all.
    if (outcome == JSONScanner::Outcome::finished && values < scalars(parsed))
        fuzz::fail("the scanner counted other scalars than the parser");
    return 0;
}
