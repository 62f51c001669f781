// The session store's fast line reader: every line it answers reads the same
// the general way (a JSON value first, then the message from it); what it
// leaves, the general way reads. Its padding is the only room it may read
// past the line.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Sessions/SessionLineDecoder.h"
#include "ZephraModelKit/JSONValue.h"

#include <memory>

using namespace zephra;

namespace {

std::optional<SessionLineEntry> general(std::string_view line)
{
    try {
        JSONValue value = JSONValue::parse(line);
        auto type = value["type"];
        auto timestamp = value["timestamp"];
        if (!type || !type->asString() || !timestamp || !timestamp->asString())
            return std::nullopt;
        SessionLineEntry entry { *type->asString(), *timestamp->asString(), std::nullopt, std::nullopt };
        if (auto message = value["message"]; message && !message->isNull())
            entry.message = Message::fromJSON(*message);
        if (auto title = value["title"]; title && !title->isNull()) {
            if (!title->asString())
                return std::nullopt;
            entry.title = *title->asString();
        }
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the line and its padding, so the address sanitizer sees any
    // read beyond them.
    auto room = std::make_unique<char[]>(size + sessionLinePadding);
    std::copy(data, data + size, room.get());
    std::fill(room.get() + size, room.get() + size + sessionLinePadding, '\n');
    std::string_view line(room.get(), size);
    auto fast = decodeSessionLine(line);
    if (!fast)
        return 0;
    auto expected = general(line);
    fuzz::require(expected.has_value(), "the fast reader answered a line the general way refuses");
    fuzz::require(fast->type == expected->type && fast->timestamp == expected->timestamp && fast->title == expected->title
            && fast->message == expected->message,
        "the fast reader differs from the general way");
    return 0;
}
