// Grouping tool calls into steps, whole and incrementally.
#include "ZephraTranscriptCore/TranscriptGrouping.h"

#include <gtest/gtest.h>

#include <random>

namespace zephra {
namespace {

// Every item starts at this one instant, so a thought written "think:2.5" ends exactly 2.5 s later
// and the titles' second counts are deterministic.
const Date start = Date::fromSecondsSinceReferenceDate(100);

// A small language for item lists: "user", "answer", "think", "think:2.5"
// (ended after 2.5 s), and calls "Read", "Edit!" (with a file change),
// "Grep?" (failed), "Bash~" (running), "Bash@s1" (shell s1).
TranscriptItem item(const std::string& word)
{
    // The counter is static and is bumped for every word, calls or not, so each call id is unique
    // across all tests; for example, the second word of a fresh run gets "#2".
    static int counter = 0;
    ++counter;
    if (word == "user")
        return { TranscriptItem::User { UUID::random(), "u" } };
    if (word == "answer")
        return { TranscriptItem::Assistant { UUID::random(), "a", false } };
    if (word.starts_with("think")) {
        std::optional<Date> end;
        // "think:" is six characters, so any longer word carries a duration; "think:2.5" ends at
        // start + 2.5, while a bare "think" stays open.
        if (word.size() > 6)
            end = start.adding(std::stod(word.substr(6)));
        return { ThinkingItem { UUID::random(), word, start, end } };
    }
    // The raw word first serves as both id and name; the markers below then set the change and
    // status and are stripped from the name alone.
    ToolCallItem call { word, word, "", ToolCallItem::Status::succeeded };
    call.startedAt = start;
    std::string name = word;
    // The shell suffix is split off before the markers are checked, so "BashOutput~@s" yields
    // shell "s" and name "BashOutput~", which then reads as running.
    if (std::size_t at = name.find('@'); at != std::string::npos) {
        call.shellID = name.substr(at + 1);
        name = name.substr(0, at);
    }
    if (name.ends_with("!"))
        call.change = FileChange { FileChange::Write { "f", 1, { "x" } } };
    if (name.ends_with("?"))
        call.status = ToolCallItem::Status::failed;
    if (name.ends_with("~"))
        call.status = ToolCallItem::Status::running;
    if (name.ends_with("!") || name.ends_with("?") || name.ends_with("~"))
        name.pop_back();
    call.name = name;
    // The id keeps the word exactly as written, markers and shell included, so callName can print
    // it back in the form the expected strings use.
    call.id = word + "#" + std::to_string(counter);
    return { call };
}

std::vector<TranscriptItem> items(std::initializer_list<const char*> words)
{
    std::vector<TranscriptItem> list;
    for (const char* word : words)
        list.push_back(item(word));
    return list;
}

std::string callName(const ToolCallItem& call)
{
    // Words never contain '#', so cutting at the first one turns "Bash@s1#7" back into "Bash@s1".
    return call.id.substr(0, call.id.find('#'));
}

// "user, [Read Grep | think], think, answer": a group lists its steps (with
// follow-ups in parentheses) and, after a bar, its thoughts.
std::string render(const std::vector<TranscriptEntry>& entries)
{
    // Entries are joined by ", ", and a group renders as "[step step(followUp followUp) | thought
    // thought]".
    std::string text;
    for (const TranscriptEntry& entry : entries) {
        if (!text.empty())
            text += ", ";
        if (const StepGroup* group = entry.group()) {
            text += "[";
            for (const ToolStep& step : group->steps) {
                text += callName(step.call);
                if (!step.followUps.empty()) {
                    text += "(";
                    for (const ToolCallItem& followUp : step.followUps)
                        text += callName(followUp) + (&followUp == &step.followUps.back() ? "" : " ");
                    text += ")";
                }
                text += &step == &group->steps.back() ? "" : " ";
            }
            if (!group->thoughts.empty()) {
                // The bar appears only when the group has thoughts, and each thought is prefixed
                // by a space, which gives "[Read Grep | think]".
                text += " |";
                for (const ThinkingItem& thought : group->thoughts)
                    text += " " + thought.text;
            }
            text += "]";
        } else if (const ThinkingItem* thought = entry.item()->thinking()) {
            text += thought->text;
        } else if (const ToolCallItem* call = entry.item()->toolCall()) {
            text += callName(*call);
        } else {
            // Only user and assistant items reach this branch in these lists, so any other payload
            // would also print "answer".
            text += std::holds_alternative<TranscriptItem::User>(entry.item()->value) ? "user" : "answer";
        }
    }
    return text;
}

TEST(TranscriptGrouping, Groups)
{
    struct Case {
        std::vector<TranscriptItem> items;
        std::string expected;
    };
    // As these cases show, a run of plain calls forms one group; a call with a file change or a
    // failed call stands alone and closes the run. A thought joins the group only when a grouped
    // call follows it, and a shell tool attaches to the latest open step with its shell id.
    const Case cases[] = {
        { {}, "" },
        { items({ "user", "think", "Read", "Grep", "think:2", "answer" }), "user, [Read Grep | think], think:2, answer" },
        { items({ "user", "think", "Read", "think:1", "Edit!" }), "user, [Read | think think:1], Edit!" },
        { items({ "user", "think", "Edit!" }), "user, think, Edit!" },
        { items({ "Read", "Grep?", "Glob" }), "[Read], Grep?, [Glob]" },
        { items({ "Bash@s1", "Read", "BashOutput@s1", "KillShell@s1" }), "[Bash@s1(BashOutput@s1 KillShell@s1) Read]" },
        // a shell of a closed group, or no shell id: a step of its own
        { items({ "Bash@s1", "answer", "BashOutput@s1", "BashOutput" }), "[Bash@s1], answer, [BashOutput@s1 BashOutput]" },
        { items({ "Bash@s1", "Bash@s1", "BashOutput@s1" }), "[Bash@s1 Bash@s1(BashOutput@s1)]" },
        { items({ "Read", "think" }), "[Read], think" },
        { items({ "Read", "think", "Grep" }), "[Read Grep | think]" },
        { items({ "think", "think:1" }), "think, think:1" },
    };
    // Streaming the expected text labels which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(render(TranscriptGrouping::entries(c.items)), c.expected) << c.expected;
}

TEST(TranscriptGrouping, GroupTitlesAndIds)
{
    const Date now = start.adding(10);
    // This dereferences the first entry's group, so every list handed to it must begin with a
    // grouped call.
    auto groupOf = [](std::vector<TranscriptItem> list) {
        return *TranscriptGrouping::entries(list).front().group();
    };
    StepGroup running = groupOf(items({ "Bash~" }));
    EXPECT_EQ(running.title(now), "Executando 1 passo");
    StepGroup done = groupOf(items({ "think:0.2", "Read", "think:2.5", "Grep", "Glob" }));
    // The thought of 0.2 s counts as 1 (the floor is one second) and 2.5 s rounds to 3, giving 1 +
    // 3 = 4.
    EXPECT_EQ(done.thinkingSeconds(now), 4);
    EXPECT_EQ(done.title(now), "Executou 3 passos · pensou 4 s");
    // Both calls are in the group's steps, yet stepCount is 0, so the title falls back to the
    // wording for checking background commands.
    StepGroup shells = groupOf(items({ "BashOutput@x", "KillShell" }));
    EXPECT_EQ(shells.stepCount(), 0);
    EXPECT_EQ(shells.title(now), "Verificou comandos em segundo plano");
    // A running follow-up keeps the group running; follow-ups do not count.
    StepGroup followed = groupOf(items({ "Bash@s", "BashOutput~@s" }));
    EXPECT_EQ(followed.title(now), "Executando 1 passo");
    // An open thought grows with the clock.
    StepGroup thinking = groupOf(items({ "think", "Read" }));
    EXPECT_EQ(thinking.title(now), "Executou 1 passo · pensou 10 s");

    TranscriptEntry entry { done };
    // A group's entry id is "steps-" plus its first step's call id; with no steps, only the prefix
    // is left.
    EXPECT_EQ(entry.id(), "steps-" + done.steps.front().call.id);
    EXPECT_EQ(StepGroup {}.id(), "steps-");
}

TEST(TranscriptGrouping, FinishedLeavesTheStateAlone)
{
    TranscriptGrouping::State state;
    for (const TranscriptItem& each : items({ "user", "Read", "think" }))
        state.add(each);
    // The copy lets the test prove that finished(), which also emits the trailing thought still
    // pending, mutates nothing.
    TranscriptGrouping::State before = state;
    EXPECT_EQ(render(state.finished()), "user, [Read], think");
    EXPECT_EQ(state.finished(), state.finished());
    EXPECT_EQ(state, before);
}

TEST(IncrementalTranscriptGrouping, FlagsOfAnUpdate)
{
    IncrementalTranscriptGrouping grouping;
    std::vector<TranscriptItem> list = items({ "user", "Read~", "answer" });
    grouping.update(list);
    EXPECT_FALSE(grouping.regroupedAll()); // the first update continues from the empty base
    EXPECT_TRUE(grouping.toolCallsChanged());

    // Only the last item grows here, the case an incremental update can absorb without regrouping
    // everything.
    std::get<TranscriptItem::Assistant>(list[2].value).text += " more";
    grouping.update(list);
    EXPECT_FALSE(grouping.regroupedAll());
    EXPECT_FALSE(grouping.toolCallsChanged()); // only the answer grew

    grouping.update(list);
    EXPECT_FALSE(grouping.regroupedAll());
    EXPECT_FALSE(grouping.toolCallsChanged());

    ToolCallItem read = *list[1].toolCall();
    read.status = ToolCallItem::Status::succeeded;
    // Read sits before the last item, so this edit forces a full regroup.
    list[1] = TranscriptItem { read };
    grouping.update(list);
    EXPECT_TRUE(grouping.regroupedAll()); // a change before the last item
    EXPECT_TRUE(grouping.toolCallsChanged());

    list.pop_back();
    // A shorter list also regroups from scratch, and the result must equal the whole grouping.
    grouping.update(list);
    EXPECT_TRUE(grouping.regroupedAll());
    EXPECT_EQ(grouping.entries(), TranscriptGrouping::entries(list));

    grouping.append(item("Grep"));
    EXPECT_FALSE(grouping.regroupedAll());
    EXPECT_TRUE(grouping.toolCallsChanged());
    // Replacing the last item with an identical copy must not report a tool-call change.
    grouping.replaceLast(grouping.items().back());
    EXPECT_FALSE(grouping.toolCallsChanged()); // nothing changed
    grouping.update({});
    EXPECT_TRUE(grouping.entries().empty());
}

// Random event sequences as a session produces them (answers growing, calls
// finishing, thoughts ending, items appended, and now and then an edit before
// the end or a shorter list): the incremental grouping always equals the
// grouping of the whole list, by every road.
TEST(IncrementalTranscriptGrouping, EqualsTheWholeGroupingOverRandomSequences)
{
    // The pool holds every marker and two shells, so follow-ups both match and miss open steps.
    const char* words[] = { "user", "answer", "think", "think:1.5", "Read", "Read~", "Edit!", "Grep?", "Bash@s1",
        "Bash@s2", "BashOutput@s1", "KillShell@s2", "BashOutput", "Glob~" };
    // The fixed seed makes any failing run and step reproducible.
    std::mt19937 random(1104);
    for (int run = 0; run < 60; ++run) {
        std::vector<TranscriptItem> list;
        IncrementalTranscriptGrouping byUpdate;
        IncrementalTranscriptGrouping byChange;
        for (int step = 0; step < 80; ++step) {
            // Choices 0–7 append, 8–15 touch the last item, 16–17 replace any item, and 18–19
            // truncate. An empty list always appends, because the other branches index into it.
            const unsigned choice = random() % 20;
            bool mentioned = false; // the change can be told by append or replaceLast
            if (choice < 8 || list.empty()) {
                list.push_back(item(words[random() % std::size(words)]));
                byChange.append(list.back());
                mentioned = true;
            } else if (choice < 16) {
                // A user item is left unchanged, but replaceLast is still called, covering a no-op
                // replacement.
                TranscriptItem& last = list.back();
                if (auto* answer = std::get_if<TranscriptItem::Assistant>(&last.value))
                    answer->text += "x";
                else if (auto* thought = std::get_if<ThinkingItem>(&last.value))
                    thought->endedAt = start.adding(random() % 5);
                else if (auto* call = std::get_if<ToolCallItem>(&last.value))
                    call->status = random() % 3 ? ToolCallItem::Status::succeeded : ToolCallItem::Status::failed;
                byChange.replaceLast(last);
                mentioned = true;
            } else if (choice < 18) {
                // byChange is not told of this replacement, even when it hits the last item, so it
                // has to catch up through update.
                list[random() % list.size()] = item(words[random() % std::size(words)]);
            } else {
                // random() % size is below size, so the list always shrinks and may become empty.
                list.resize(random() % list.size());
            }
            byUpdate.update(list);
            if (!mentioned)
                byChange.update(list);
            const std::vector<TranscriptEntry> whole = TranscriptGrouping::entries(list);
            ASSERT_EQ(byUpdate.entries(), whole) << "run " << run << " step " << step << ": " << render(whole);
            ASSERT_EQ(byChange.entries(), whole) << "run " << run << " step " << step;
            // Besides the entries, byChange must hold exactly the same items as the list.
            ASSERT_EQ(byChange.items(), list);
            if (mentioned) {
                // Appending or editing the last item must never drive the whole-list path into a
                // full regroup.
                ASSERT_FALSE(byUpdate.regroupedAll());
            }
        }
    }
}

} // namespace
} // namespace zephra
