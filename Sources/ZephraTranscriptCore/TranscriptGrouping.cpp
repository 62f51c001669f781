/*
 * Folds transcript rows into view entries. State::add keeps an open run of successful calls that
 * change no file, attaches BashOutput and KillShell calls to the step that started their shell,
 * and holds thinking until the next row decides whether it joins a step group or stands alone.
 * StepGroup derives its id, count and title from its steps on every read.
 * IncrementalTranscriptGrouping keeps the State after all rows but the last, so an append or a
 * change to the last row replays only from the old last row on, while update regroups everything
 * when an earlier row changed or the list shrank.
 */
#include "ZephraTranscriptCore/TranscriptGrouping.h"

#include <algorithm>

namespace zephra {

namespace {

bool isShellFollowUp(const ToolCallItem& call)
{
    return call.name == "BashOutput" || call.name == "KillShell";
}

bool isRunningCall(const ToolCallItem& call)
{
    return call.status == ToolCallItem::Status::running;
}

TranscriptEntry thoughtEntry(const ThinkingItem& thought)
{
    return TranscriptEntry { TranscriptItem { thought } };
}

} // namespace

// An empty group gives just "steps-"; State only builds groups from a non-empty steps list.
std::string StepGroup::id() const
{
    return "steps-" + (steps.empty() ? std::string() : steps.front().call.id);
}

// A follow-up counted out here is one that found no owner and became a step of its own; attached
// follow-ups sit in followUps, not in steps.
std::int64_t StepGroup::stepCount() const
{
    return std::count_if(steps.begin(), steps.end(), [](const ToolStep& step) { return !isShellFollowUp(step.call); });
}

std::int64_t StepGroup::thinkingSeconds(Date now) const
{
    std::int64_t total = 0;
    for (const ThinkingItem& thought : thoughts)
        total += thought.seconds(now);
    return total;
}

bool StepGroup::isRunning() const
{
    return std::any_of(steps.begin(), steps.end(), [](const ToolStep& step) {
        return isRunningCall(step.call) || std::any_of(step.followUps.begin(), step.followUps.end(), isRunningCall);
    });
}

// Example: three steps, one still running, thoughts of 4 s give "Executando 3 passos · pensou 4
// s". A group of only unattached follow-ups has count 0 and gets the background-check title.
std::string StepGroup::title(Date now) const
{
    const std::int64_t seconds = thinkingSeconds(now);
    const std::string suffix = seconds > 0 ? " · pensou " + std::to_string(seconds) + " s" : "";
    const std::int64_t count = stepCount();
    if (count == 0)
        return "Verificou comandos em segundo plano" + suffix;
    return std::string(isRunning() ? "Executando" : "Executou") + " " + std::to_string(count) + " "
        + (count == 1 ? "passo" : "passos") + suffix;
}

std::string TranscriptEntry::id() const
{
    if (const StepGroup* steps = group())
        return steps->id();
    return item()->id();
}

void TranscriptGrouping::State::add(const TranscriptItem& item)
{
    if (const ThinkingItem* thought = item.thinking()) {
        thoughts.push_back(*thought);
        return;
    }
    const ToolCallItem* call = item.toolCall();
    // Any row that is not a tool call first closes the open group, so the waiting thoughts show
    // after the group and just before the row.
    if (!call) {
        flush();
        for (const ThinkingItem& waiting : thoughts)
            entries.push_back(thoughtEntry(waiting));
        thoughts.clear();
        entries.push_back(TranscriptEntry { item });
        return;
    }
    // Waiting thoughts join the group before the standalone check: if this call stands alone,
    // flush puts them into the open group or, with none open, emits them as their own entries
    // before the call.
    std::move(thoughts.begin(), thoughts.end(), std::back_inserter(groupThoughts));
    thoughts.clear();
    if (call->change || call->status == ToolCallItem::Status::failed) {
        flush();
        entries.push_back(TranscriptEntry { item });
        return;
    }
    // The owner is the latest non-follow-up step with the same shell, searched backwards so a
    // reused id goes to its newest starter. A follow-up with no shell id or no owner becomes an
    // ordinary step.
    if (isShellFollowUp(*call) && call->shellID && !steps.empty()) {
        auto owner = std::find_if(steps.rbegin(), steps.rend(),
            [&](const ToolStep& step) { return step.call.shellID == call->shellID && !isShellFollowUp(step.call); });
        if (owner != steps.rend()) {
            owner->followUps.push_back(*call);
            return;
        }
    }
    steps.push_back(ToolStep { *call });
}

// Emits the open group with its thoughts; group thoughts without steps, set only in the middle of
// add before a standalone call, become separate entries. Both vectors are cleared after the move,
// since moved-from vectors hold unspecified contents.
void TranscriptGrouping::State::flush()
{
    if (!steps.empty()) {
        entries.push_back(TranscriptEntry { StepGroup { std::move(steps), std::move(groupThoughts) } });
    } else {
        for (const ThinkingItem& thought : groupThoughts)
            entries.push_back(thoughtEntry(thought));
    }
    steps.clear();
    groupThoughts.clear();
}

// groupThoughts are never emitted alone here: once add returns they are non-empty only while steps
// is, so they always go out inside the group.
void TranscriptGrouping::State::appendOpenEntries(std::vector<TranscriptEntry>& out) const
{
    if (!steps.empty())
        out.push_back(TranscriptEntry { StepGroup { steps, groupThoughts } });
    for (const ThinkingItem& thought : thoughts)
        out.push_back(thoughtEntry(thought));
}

std::vector<TranscriptEntry> TranscriptGrouping::State::finished() const
{
    std::vector<TranscriptEntry> result = entries;
    appendOpenEntries(result);
    return result;
}

std::vector<TranscriptEntry> TranscriptGrouping::entries(const std::vector<TranscriptItem>& items)
{
    State state;
    for (const TranscriptItem& item : items)
        state.add(item);
    return state.finished();
}

void IncrementalTranscriptGrouping::resetBase()
{
    m_baseEntryCount = 0;
    m_baseOpen = {};
    m_entries.clear();
}

// Needs a non-empty m_items and a start that is 0 after resetBase or the index of the item that
// was last when the base was taken. Erasing from m_baseEntryCount drops what the old last item and
// the open state produced. Items start to size - 2 extend the base; m_baseOpen is copied, not
// moved, because work still has to take the last item.
void IncrementalTranscriptGrouping::regroupFrom(std::size_t start)
{
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(m_baseEntryCount), m_entries.end());
    TranscriptGrouping::State work = std::move(m_baseOpen);
    for (std::size_t i = start; i + 1 < m_items.size(); ++i)
        work.add(m_items[i]);
    std::move(work.entries.begin(), work.entries.end(), std::back_inserter(m_entries));
    work.entries.clear();
    m_baseEntryCount = m_entries.size();
    m_baseOpen = work;

    // The last item is the one that keeps changing: it never enters the base.
    work.add(m_items.back());
    std::move(work.entries.begin(), work.entries.end(), std::back_inserter(m_entries));
    work.appendOpenEntries(m_entries);
}

void IncrementalTranscriptGrouping::update(const std::vector<TranscriptItem>& items)
{
    const std::vector<TranscriptItem>& old = m_items;
    const std::size_t shorter = std::min(old.size(), items.size());
    std::size_t p = 0;
    // p is the length of the common prefix: old [a, b, c] and new [a, b, c', d] give p = 2.
    while (p < shorter && old[p] == items[p])
        ++p;

    m_regroupedAll = false;
    auto hasToolCall = [p](const std::vector<TranscriptItem>& list) {
        return std::any_of(list.begin() + static_cast<std::ptrdiff_t>(p), list.end(),
            [](const TranscriptItem& item) { return item.toolCall() != nullptr; });
    };
    // Only rows past the prefix, old or new, can have changed a tool call; this runs before
    // m_items is overwritten, since old refers to it.
    m_toolCallsChanged = hasToolCall(old) || hasToolCall(items);
    if (p == old.size() && p == items.size())
        return;

    const std::size_t h = old.empty() ? 0 : old.size() - 1;
    std::size_t start = h;
    // The base covers every old item but the last (index h). A change before h, or a shorter list
    // whose last item falls inside the base, spoils it: 5 old items and 4 equal new ones give p =
    // 4 = h but still regroup everything. In the example above h = 2 and p = 2, so only c' and d
    // are replayed.
    if (p < h || items.size() < old.size()) {
        m_regroupedAll = true;
        resetBase();
        start = 0;
    }
    m_items = items;
    // An empty list keeps the entries resetBase cleared; regroupFrom needs a last item.
    if (m_items.empty())
        return;
    regroupFrom(start);
}

void IncrementalTranscriptGrouping::append(TranscriptItem item)
{
    m_regroupedAll = false;
    m_toolCallsChanged = item.toolCall() != nullptr;
    // The old last item was kept out of the base, so it is replayed together with the new one.
    const std::size_t start = m_items.empty() ? 0 : m_items.size() - 1;
    m_items.push_back(std::move(item));
    regroupFrom(start);
}

void IncrementalTranscriptGrouping::replaceLast(TranscriptItem item)
{
    if (m_items.empty()) {
        append(std::move(item));
        return;
    }
    m_regroupedAll = false;
    // An equal item changes nothing, so the entries are kept as they are.
    if (m_items.back() == item) {
        m_toolCallsChanged = false;
        return;
    }
    m_toolCallsChanged = m_items.back().toolCall() != nullptr || item.toolCall() != nullptr;
    m_items.back() = std::move(item);
    regroupFrom(m_items.size() - 1);
}

} // namespace zephra
