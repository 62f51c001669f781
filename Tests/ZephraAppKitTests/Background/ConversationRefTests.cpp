/*
 * Checks that a ConversationRef written as a notification payload by userInfo is read back as an
 * equal reference for code, chat and studio kinds, and that malformed payloads give nullopt.
 * toVariant converts the string map from userInfo into the QVariantMap that fromUserInfo reads.
 */
#include "ZephraAppKit/Background/ConversationRef.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Every value becomes a QString variant, matching what a real payload carries.
QVariantMap toVariant(const std::map<std::string, std::string>& map)
{
    QVariantMap result;
    for (const auto& [key, value] : map)
        result.insert(QString::fromStdString(key), QString::fromStdString(value));
    return result;
}

TEST(ConversationRef, PayloadReadsBackAsTheSameConversation)
{
    const ConversationRef refs[] = {
        ConversationRef::code("S-1", "/home/ana/app"),
        ConversationRef::chat("C-1"),
        ConversationRef::studio("V-1"),
    };
    for (const auto& ref : refs)
        EXPECT_EQ(ConversationRef::fromUserInfo(toVariant(ref.userInfo())), ref) << ref.id;
    // A folder written with its final separator comes back as the same folder.
    auto written = ConversationRef::code("S-1", "/home/ana/app/").userInfo();
    EXPECT_EQ(written.at("project"), "/home/ana/app");
    EXPECT_EQ(ConversationRef::fromUserInfo(toVariant(written)), ConversationRef::code("S-1", "/home/ana/app"));
}

TEST(ConversationRef, UnreadablePayloadsGiveNothing)
{
    // Each payload fails for its own reason: empty, empty id, missing id, code without a project,
    // empty project, non-text kind, numeric id (refused rather than converted), wrongly cased kind
    // and unknown kind.
    const QVariantMap payloads[] = {
        {},
        {{"kind", "chat"}, {"id", ""}},
        {{"kind", "chat"}},
        {{"kind", "code"}, {"id", "S"}},
        {{"kind", "code"}, {"id", "S"}, {"project", ""}},
        {{"kind", 3}, {"id", "S"}},
        {{"kind", "chat"}, {"id", 7}},
        {{"kind", "Chat"}, {"id", "S"}},
        {{"kind", "video"}, {"id", "S"}},
    };
    for (const auto& payload : payloads)
        EXPECT_EQ(ConversationRef::fromUserInfo(payload), std::nullopt);
}

} // namespace
} // namespace zephra
