// The engine's events into transcript rows.
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/SessionViewModelWork.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraTranscriptCore/FileChange.h"
#include "ZephraTranscriptCore/MediaJobs.h"
#include "ZephraTranscriptCore/ToolSummary.h"
#include "ZephraTranscriptCore/TranscriptBuilder.h"
#include "ZephraModelKit/Support/Text.h"

#include <optional>
#include <string_view>

namespace zephra {

namespace {

// A row keeps only the start of a tool's output that its readers show: the
// output box lays out 6000 characters and the mirror sends 4000, each with its
// own mark when the text goes on. Keeping two more than either keeps both
// cuts and both marks exactly as for the whole text, while a long session no
// longer holds a second copy of every output the engine's history holds.
constexpr std::size_t keptOutputCharacters = 6002;

// Where the first `count` characters end, when every code point up to there
// is below U+0300: each such code point is a character of its own (only CR LF
// joins) and none joins what follows. None when the text needs the full rules,
// which cost a walk of every character.
std::optional<std::size_t> plainCharactersEnd(std::string_view text, std::size_t count)
{
    // Walks one character per step and stops after `count` characters or at the end of the text.
    // For example, "a\r\nb" with count 2 takes 'a' (end 1), then CR LF as one character, giving
    // end 3.
    std::size_t end = 0;
    for (std::size_t characters = 0; characters < count && end < text.size(); ++characters) {
        auto lead = static_cast<unsigned char>(text[end]);
        if (lead == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            end += 2;
        else if (lead < 0x80)
            end += 1;
        else if (lead >= 0xC2 && lead <= 0xCB && end + 1 < text.size()
            && (static_cast<unsigned char>(text[end + 1]) & 0xC0) == 0x80) // U+0080 to U+02FF
            end += 2;
        else
            return std::nullopt;
    }
    // The byte after the cut must also start a character that cannot join the one before. A
    // continuation byte or a lead of U+0300 and above could do so, so the answer is none.
    if (end < text.size()) {
        auto next = static_cast<unsigned char>(text[end]);
        if (next >= 0x80 && !(next >= 0xC2 && next <= 0xCB))
            return std::nullopt; // it may join the last character
    }
    return end;
}

// Cuts a tool's output to its first keptOutputCharacters characters. It uses the cheap byte walk
// when the text allows it and the grapheme rules of text::graphemePrefix otherwise.
std::string keptOutput(std::string output)
{
    // A text of at most that many bytes has at most that many characters.
    if (output.size() <= keptOutputCharacters)
        return output;
    auto end = plainCharactersEnd(output, keptOutputCharacters);
    std::size_t kept = end ? *end : text::graphemePrefix(output, keptOutputCharacters).size();
    if (kept < output.size()) {
        // Resizing alone keeps the old capacity. shrink_to_fit is what actually gives back the
        // memory the cut was meant to save.
        output.resize(kept);
        output.shrink_to_fit();
    }
    return output;
}

} // namespace

// Turns the engine's stop reason into a notice row, or into none for a normal completion. A
// missing reason text leaves only the prefix, as in "Erro: ".
std::optional<TranscriptItem> SessionViewModel::notice(const AgentStopReason& reason)
{
    auto row = [](std::string text, NoticeKind kind) {
        return TranscriptItem { TranscriptItem::Notice { UUID::random(), std::move(text), kind } };
    };
    using Kind = AgentStopReason::Kind;
    switch (reason.kind) {
    case Kind::failed:
        return row("Erro: " + reason.text.value_or(""), NoticeKind::error);
    case Kind::blockedByHook:
        return row("Pedido bloqueado por um hook: " + reason.text.value_or(""), NoticeKind::error);
    case Kind::stoppedByHook:
        // With text "x" this reads "Parado por um hook: x.", and without text "Parado por um
        // hook.".
        return row("Parado por um hook" + (reason.text ? ": " + *reason.text : std::string()) + ".", NoticeKind::info);
    case Kind::maxTurns:
        return row("Parado: limite de passos atingido.", NoticeKind::info);
    case Kind::cancelled:
        return row("Cancelado.", NoticeKind::info);
    case Kind::completed:
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<TranscriptItem> SessionViewModel::transcript(std::vector<Message> messages)
{
    // The rows take the messages' texts instead of copying them.
    auto items = TranscriptBuilder::items(std::move(messages));
    // Only tool calls that have output are cut. Every other row passes through unchanged.
    for (auto& item : items)
        if (auto* call = std::get_if<ToolCallItem>(&item.value); call && call->output)
            call->output = keptOutput(std::move(*call->output));
    return items;
}

void SessionViewModel::handle(const AgentEvent& event)
{
    // Streamed text extends the open assistant row. The index is checked against the current rows
    // and their kind, because setItems or an insert can leave it pointing elsewhere.
    if (const auto* text = event.as<AgentEvent::Text>()) {
        closeThinking();
        if (m_openAssistant && *m_openAssistant < items().size()
            && std::holds_alternative<TranscriptItem::Assistant>(items()[*m_openAssistant].value)) {
            m_rows->edit(*m_openAssistant, [&](TranscriptItem& item) {
                auto& row = std::get<TranscriptItem::Assistant>(item.value);
                row.text += text->text;
                row.isStreaming = true;
            });
            itemsEdited();
            return;
        }
        // With no usable open row, a new streaming assistant row is added and its index remembered
        // for the next chunk.
        appendItem(TranscriptItem { TranscriptItem::Assistant { UUID::random(), text->text, true } });
        m_openAssistant = items().size() - 1;
    } else if (const auto* thinking = event.as<AgentEvent::Thinking>()) {
        // Thinking chunks extend the open thinking row in the same way. A new thinking block first
        // ends the streaming reply.
        if (m_openThinking && *m_openThinking < items().size() && items()[*m_openThinking].thinking()) {
            m_rows->edit(*m_openThinking,
                [&](TranscriptItem& item) { std::get<ThinkingItem>(item.value).text += thinking->text; });
            itemsEdited();
            return;
        }
        closeAssistant();
        // The start time is stored now, and closeThinking later fills in endedAt.
        appendItem(TranscriptItem { ThinkingItem { UUID::random(), thinking->text, m_options.now(), std::nullopt } });
        m_openThinking = items().size() - 1;
    } else if (const auto* use = event.as<AgentEvent::ToolUse>()) {
        // The name is kept by call id, because the result event carries only the id. It later
        // picks the side refresh and decides whether a media card follows.
        m_toolNames[use->id] = use->name;
        closeThinking();
        closeAssistant();
        ToolCallItem call;
        call.id = use->id;
        call.name = use->name;
        call.summary = toolSummary(use->input);
        call.change = FileChange::from(use->name, use->input);
        call.startedAt = m_options.now();
        call.shellID = ToolCallItem::addressedShellID(use->name, use->input);
        // A command is copied only when the input has a "command" field holding a string.
        if (const auto* command = use->input.find("command"); command && command->asString())
            call.command = *command->asString();
        appendItem(TranscriptItem { std::move(call) });
    } else if (const auto* result = event.as<AgentEvent::ToolResult>()) {
        auto name = m_toolNames.find(result->id);
        if (name != m_toolNames.end())
            sideRefresh(name->second);
        // rowOf gives a negative value for an unknown id. The row must also still be a tool call
        // before it is edited.
        if (auto row = m_rows->rowOf(result->id); row >= 0 && items()[static_cast<std::size_t>(row)].toolCall()) {
            m_rows->edit(static_cast<std::size_t>(row), [&](TranscriptItem& item) {
                auto& call = std::get<ToolCallItem>(item.value);
                call.status = result->output.isError ? ToolCallItem::Status::failed : ToolCallItem::Status::succeeded;
                call.output = keptOutput(result->output.text);
                // A Bash call that did not address a shell takes the shell id that its output
                // reports having started.
                if (call.name == "Bash" && !call.shellID)
                    call.shellID = ToolCallItem::startedShellID(result->output.text);
            });
            itemsEdited();
        }
        // A media card is added only for a successful result from a tool that MediaJobs says
        // starts cards, and only when the output names at least one job id.
        if (name != m_toolNames.end() && !result->output.isError && MediaJobs::startsCard(name->second)) {
            auto ids = MediaJobs::ids(result->output.text);
            if (!ids.empty()) {
                std::vector<MediaJob> jobs;
                for (auto& id : ids)
                    jobs.push_back(MediaJob { std::move(id) });
                auto card = MediaCardItem::make(result->id, name->second, std::move(jobs), false);
                auto after = m_rows->rowOf(result->id);
                // The card goes right after its call row, or at the end when that row is no longer
                // found.
                insertItem(after >= 0 ? static_cast<std::size_t>(after) + 1 : items().size(), TranscriptItem { card });
                watch(card);
            }
        }
    } else if (const auto* finished = event.as<AgentEvent::Finished>()) {
        closeThinking();
        closeAssistant();
        // Both open rows are closed before the stop notice, so the notice follows finished rows.
        if (auto row = notice(finished->reason))
            appendItem(std::move(*row));
    } else if (const auto* compacted = event.as<AgentEvent::Compacted>()) {
        appendNotice("Contexto resumido: " + std::to_string(compacted->before) + " → " + std::to_string(compacted->after)
                + " mensagens.",
            NoticeKind::info);
    } else if (const auto* failed = event.as<AgentEvent::CompactionFailed>()) {
        appendNotice("Não foi possível resumir o contexto (" + failed->description
                + "). A conversa segue sem resumo; se ela ficar longa demais, comece uma nova sessão.",
            NoticeKind::error);
    } else if (const auto* report = event.as<AgentEvent::ContextReport>()) {
        setContext(ContextMeter::from(report->usage));
    }
}

// The index is dropped even when its row is gone or has changed kind, so a later chunk never edits
// a stale row.
void SessionViewModel::closeAssistant()
{
    if (m_openAssistant && *m_openAssistant < items().size()
        && std::holds_alternative<TranscriptItem::Assistant>(items()[*m_openAssistant].value)) {
        m_rows->edit(*m_openAssistant,
            [](TranscriptItem& item) { std::get<TranscriptItem::Assistant>(item.value).isStreaming = false; });
        itemsEdited();
    }
    m_openAssistant.reset();
}

void SessionViewModel::closeThinking()
{
    if (m_openThinking && *m_openThinking < items().size() && items()[*m_openThinking].thinking()) {
        auto now = m_options.now();
        m_rows->edit(*m_openThinking, [&](TranscriptItem& item) { std::get<ThinkingItem>(item.value).endedAt = now; });
        itemsEdited();
    }
    m_openThinking.reset();
}

// Marks every still-running call as failed. An existing output is kept, and only an empty output
// gets the interruption text.
void SessionViewModel::closeRunningCalls()
{
    for (std::size_t i = 0; i < items().size(); ++i) {
        const auto* call = items()[i].toolCall();
        if (!call || call->status != ToolCallItem::Status::running)
            continue;
        m_rows->edit(i, [](TranscriptItem& item) {
            auto& running = std::get<ToolCallItem>(item.value);
            running.status = ToolCallItem::Status::failed;
            if (!running.output)
                running.output = "Interrompido antes de terminar.";
        });
        itemsEdited();
    }
}

void SessionViewModel::appendItem(TranscriptItem item)
{
    m_rows->append(std::move(item));
    itemsEdited();
}

void SessionViewModel::replaceItem(std::size_t index, TranscriptItem item)
{
    m_rows->replace(index, std::move(item));
    itemsEdited();
}

void SessionViewModel::insertItem(std::size_t index, TranscriptItem item)
{
    m_rows->insert(index, std::move(item));
    itemsEdited();
}

void SessionViewModel::setItems(std::vector<TranscriptItem> items)
{
    // The revision moves even when the rows are equal. An equal list skips the reset and the
    // signal.
    ++m_revision;
    if (items == this->items())
        return;
    m_rows->reset(std::move(items));
    emit itemsChanged();
}

void SessionViewModel::appendNotice(std::string text, NoticeKind kind)
{
    appendItem(TranscriptItem { TranscriptItem::Notice { UUID::random(), std::move(text), kind } });
}

// Every change of a row counts for the mirror; the views hear of a batch once.
void SessionViewModel::itemsEdited()
{
    // Inside a batch, an edit only marks the rows dirty, so the views are not signalled for each
    // edit.
    ++m_revision;
    if (m_inBatch)
        m_itemsDirty = true;
    else
        emit itemsChanged();
}

// The finished tool's name picks which part of the session state is read again. Names not listed
// here trigger nothing.
void SessionViewModel::sideRefresh(const std::string& toolName)
{
    if (toolName == "TodoWrite") {
        // The worker lambda captures only the driver, and only the second callback touches this
        // view model.
        offThread([driver = m_driver](std::stop_token) { return driver->currentTodos(); },
            [this](std::vector<TodoItem> todos) { setTodos(std::move(todos)); });
    } else if (toolName == "EnterWorktree" || toolName == "ExitWorktree") {
        offThread([driver = m_driver](std::stop_token) { return driver->currentWorktree(); },
            [this](std::optional<WorktreeInfo> worktree) { setWorktree(std::move(worktree)); });
    } else if (toolName == "CronCreate" || toolName == "CronDelete") {
        refreshSchedule();
    } else if (toolName == "Bash" || toolName == "KillShell") {
        refreshBackgroundJobs();
    }
}

} // namespace zephra
