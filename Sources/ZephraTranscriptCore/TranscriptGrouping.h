#pragma once

#include "ZephraTranscriptCore/TranscriptItem.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// One tool call shown as a step, with the later "BashOutput" and "KillShell"
// calls that addressed the background shell it started.
struct ToolStep {
    ToolCallItem call;
    std::vector<ToolCallItem> followUps {};

    const std::string& id() const { return call.id; }
    bool operator==(const ToolStep&) const = default;
};

// A run of consecutive steps, drawn as one collapsible row. Its texts are
// derived on every read, never stored.
struct StepGroup {
    std::vector<ToolStep> steps;
    std::vector<ThinkingItem> thoughts {};

    std::string id() const; // "steps-" + the first call's id
    // Steps other than "BashOutput" and "KillShell" calls.
    std::int64_t stepCount() const;
    // Each thought at least one second; open thoughts measured up to `now`.
    std::int64_t thinkingSeconds(Date now) const;
    std::int64_t thinkingSeconds() const { return thinkingSeconds(Date::now()); }
    bool isRunning() const;
    std::string title(Date now) const;
    std::string title() const { return title(Date::now()); }

    bool operator==(const StepGroup&) const = default;
};

// What the transcript view lays out: an item on its own or a group of steps.
struct TranscriptEntry {
    std::variant<TranscriptItem, StepGroup> value;

    std::string id() const;
    const TranscriptItem* item() const { return std::get_if<TranscriptItem>(&value); }
    const StepGroup* group() const { return std::get_if<StepGroup>(&value); }
    bool operator==(const TranscriptEntry&) const = default;
};

// Tool calls grouped into steps, as a fold over the items. A file edit or a
// failed call stands alone and closes the open group; thinking waits until
// the next item that is not thinking decides where it is shown.
namespace TranscriptGrouping {

struct State {
    std::vector<TranscriptEntry> entries; // finished entries
    std::vector<ToolStep> steps;          // the open group (empty: none open)
    std::vector<ThinkingItem> thoughts;   // waiting for the next item
    std::vector<ThinkingItem> groupThoughts; // taken into the open group

    void add(const TranscriptItem& item);
    void flush();
    // The entries the state stands for; the state is left as it is.
    std::vector<TranscriptEntry> finished() const;
    // finished() appended to `out`, without its own entries (for a caller
    // that keeps those already).
    void appendOpenEntries(std::vector<TranscriptEntry>& out) const;

    bool operator==(const State&) const = default;
};

std::vector<TranscriptEntry> entries(const std::vector<TranscriptItem>& items);

} // namespace TranscriptGrouping

// The grouping kept up to date while the item list changes at streaming
// speed. Only the items from the old last one on are regrouped; a change
// earlier in the list, or a shorter list, regroups everything. `append` and
// `replaceLast` say what changed, so their cost does not grow with the
// length of the transcript; `update` compares the whole list to find it.
// In every case `entries()` equals TranscriptGrouping::entries(items()).
class IncrementalTranscriptGrouping {
public:
    void update(const std::vector<TranscriptItem>& items);
    void append(TranscriptItem item);
    // The list's last item changed (appends when the list is empty).
    void replaceLast(TranscriptItem item);

    const std::vector<TranscriptItem>& items() const { return m_items; }
    const std::vector<TranscriptEntry>& entries() const { return m_entries; }
    // The last change regrouped from the first item.
    bool regroupedAll() const { return m_regroupedAll; }
    // The last change touched a tool call.
    bool toolCallsChanged() const { return m_toolCallsChanged; }

private:
    // Regroups m_items from `start` on, continuing from the base.
    void regroupFrom(std::size_t start);
    void resetBase();

    std::vector<TranscriptItem> m_items;
    // The state after every item but the last, kept as the first
    // m_baseEntryCount entries of m_entries plus the open rest in m_baseOpen.
    std::size_t m_baseEntryCount = 0;
    TranscriptGrouping::State m_baseOpen;
    std::vector<TranscriptEntry> m_entries;
    bool m_regroupedAll = false;
    bool m_toolCallsChanged = false;
};

} // namespace zephra
