// The restore-points sheet's model over a scripted driver.
#include "ViewModelTestSupport.h"

#include "ZephraAppKit/Session/CheckpointsModel.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::waitUntil;

// Restore points a test lists; rewinds that fail when told.
class CheckpointDriver final : public AgentDriver {
public:
    // The checkpoints reported to the model; a successful rewind trims this list.
    std::vector<CheckpointInfo> list;
    bool failRewind = false;
    int rewinds = 0;

    AgentResult send(const std::string&, const EventHandler&, std::stop_token) override { return {}; }
    std::vector<CheckpointInfo> checkpoints() override { return list; }
    RewindPreview previewRewind(std::int64_t id) override
    {
        // Checkpoint 2 has no preview, which lets a test drive the model's error path on select.
        if (id == 2)
            throw std::runtime_error("sem prévia");
        return RewindPreview { { "a.txt" }, {}, {} };
    }
    RewindReport rewind(std::int64_t id, bool) override
    {
        ++rewinds;
        // When set, each rewind fails after being counted, so a test can check that a failure
        // leaves the model's state alone.
        if (failRewind)
            throw std::runtime_error("Não dá para voltar a conversa a esse ponto.");
        // Drops the rewound checkpoint and every later one: rewinding to 3 in {1, 2, 3} leaves
        // two.
        std::erase_if(list, [&](const CheckpointInfo& info) { return info.id >= id; });
        return RewindReport { { "a.txt" }, {} };
    }
};

// Builds a checkpoint with a default date; a message count, when given, marks the conversation as
// restorable.
CheckpointInfo checkpoint(std::int64_t id, std::string label, std::vector<std::string> files = {},
    std::optional<std::int64_t> messageCount = std::nullopt)
{
    return CheckpointInfo { id, std::move(label), Date(), std::move(files), messageCount };
}

// Titles take the first line, trimmed of spaces and tabs, and cut 81 characters down to 80 plus an
// ellipsis; U+2028 and a lone CR also end the line.
TEST(CheckpointsModel, RowTitles)
{
    struct Case {
        std::string label;
        std::string title;
    };
    std::string accented(80, 'x');
    const Case cases[] = {
        { std::string(80, 'a'), std::string(80, 'a') },
        { std::string(81, 'a'), std::string(80, 'a') + "…" },
        { " \tprimeira linha \t\nsegunda", "primeira linha" },
        { "\nfirst line empty", "" },
        { "um\xE2\x80\xA8" "dois", "um" },
        { "r\rn", "r" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(CheckpointsModel::Row::from(checkpoint(1, test.label)).title, test.title) << test.label;
    // A message count allows restoring the conversation, and a checkpoint with no files cannot
    // restore files.
    auto row = CheckpointsModel::Row::from(checkpoint(7, "x", {}, 4));
    EXPECT_TRUE(row.canRestoreConversation);
    EXPECT_FALSE(row.canRestoreFiles());
}

TEST(CheckpointsModel, ListsSelectsAndRewinds)
{
    auto driver = std::make_shared<CheckpointDriver>();
    driver->list = { checkpoint(1, "um", { "a.txt" }), checkpoint(2, "dois"), checkpoint(3, "três", { "a.txt" }, 6) };
    std::vector<std::pair<bool, RewindReport>> told;
    // The callback gets the conversation flag and the report, only after a successful rewind.
    CheckpointsModel model(driver, [&](bool conversation, const RewindReport& report) { told.push_back({ conversation, report }); });

    // Before loading, a rewind with nothing selected is ignored, and selecting an unlisted id
    // selects nothing.
    model.rewind(true); // nothing selected: nothing happens
    EXPECT_FALSE(model.isBusy());
    model.select(3); // not listed yet
    EXPECT_FALSE(model.selected().has_value());

    model.load();
    ASSERT_TRUE(waitUntil([&] { return model.rows().size() == 3; }));
    // Rows are shown newest first: listed as 1, 2, 3, they come out as 3, 2, 1.
    EXPECT_EQ(model.rows()[0].id, 3);
    EXPECT_EQ(model.rows()[2].id, 1);

    // Checkpoint 2's preview throws, so its message becomes the error and the selection stays
    // empty.
    model.select(2);
    ASSERT_TRUE(waitUntil([&] { return model.errorMessage().has_value(); }));
    EXPECT_EQ(model.errorMessage(), "sem prévia");
    EXPECT_FALSE(model.selected().has_value());

    // A successful preview clears the earlier error and keeps the preview for the sheet.
    model.select(3);
    ASSERT_TRUE(waitUntil([&] { return model.selected().has_value(); }));
    EXPECT_FALSE(model.errorMessage().has_value());
    EXPECT_EQ(model.preview()->restored, std::vector<std::string> { "a.txt" });

    driver->failRewind = true;
    model.rewind(false);
    ASSERT_TRUE(waitUntil([&] { return !model.isBusy() && model.errorMessage().has_value(); }));
    EXPECT_TRUE(model.selected().has_value()) << "a failed rewind keeps the selection";
    // The callback is not called for a failed rewind.
    EXPECT_TRUE(told.empty());

    driver->failRewind = false;
    // Selecting 3 again clears the error left by the failed rewind before the next try.
    model.select(2 + 1);
    ASSERT_TRUE(waitUntil([&] { return model.selected().has_value() && !model.errorMessage(); }));
    model.rewind(true);
    ASSERT_TRUE(waitUntil([&] { return !model.isBusy() && !told.empty(); }));
    EXPECT_TRUE(told.front().first);
    // After the rewind, the list is read again (one checkpoint remains in the driver), and the
    // selection and preview are cleared.
    EXPECT_EQ(model.rows().size(), 2u);
    EXPECT_FALSE(model.selected().has_value());
    EXPECT_FALSE(model.preview().has_value());
}

} // namespace
} // namespace zephra
