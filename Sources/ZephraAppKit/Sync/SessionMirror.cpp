/*
 * Turns one session into sync events for the phone and carries the phone's commands back into it.
 * `sync` asks the publisher whether a snapshot is due, then runs `prepare` on the session's thread
 * through the runner. It publishes each payload outside that thread, and afterwards `record`
 * stores what the phone now has. If a publish throws, `record` is skipped, so the next sync sends
 * the same changes again. `state` and `meta` describe the session's live state, `notice` turns
 * alerts into push notices, and `apply` checks each command against what is pending now before
 * acting.
 */
#include "ZephraAppKit/Sync/SessionMirror.h"

#include "ZephraAppKit/Background/SessionAlertState.h"
#include "ZephraAppKit/Sync/SyncTranscript.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cmath>

namespace zephra {

namespace {

// Any status other than in progress or completed is sent as pending.
SyncTodo::Status todoStatus(TodoStatus status)
{
    switch (status) {
    case TodoStatus::inProgress:
        return SyncTodo::Status::inProgress;
    case TodoStatus::completed:
        return SyncTodo::Status::completed;
    default:
        return SyncTodo::Status::pending;
    }
}

} // namespace

SessionMirror::SessionMirror(std::shared_ptr<MirroredSession> session, std::string sessionID,
    std::function<std::string()> title, std::string project, std::function<std::string()> model,
    std::shared_ptr<SessionPublisher> publisher, std::function<std::vector<SyncModelChoice>()> models, Runner runner,
    Clock clock)
    : m_sessionID(std::move(sessionID))
    , m_session(std::move(session))
    , m_title(std::move(title))
    , m_project(std::move(project))
    , m_model(std::move(model))
    , m_publisher(std::move(publisher))
    , m_models(std::move(models))
    , m_runner(std::move(runner))
    , m_clock(std::move(clock))
{
}

// Example: a start 1700000000.1234 s after the Unix epoch gives 1700000000123.4 ms, which
// truncates to "1700000000123". The phone echoes this id back to stop a turn.
std::string SessionMirror::turnID(Date startedAt)
{
    const double ms = std::trunc(startedAt.unixSeconds() * 1000);
    // NaN fails both comparisons, so it yields "0", as does any value a 64-bit signed integer
    // cannot hold.
    if (!(ms >= -9.2233720368547758e18 && ms < 9.2233720368547758e18))
        return "0";
    return std::to_string(static_cast<std::int64_t>(ms));
}

SyncSessionState SessionMirror::state() const
{
    SyncSessionState state;
    state.running = m_session->isRunning();
    if (state.running)
        state.turnID = turnID(m_session->turnStartedAt());
    if (const auto approval = m_session->pendingApproval()) {
        // When there is no detail, the tool name is shown in its place.
        state.approval = SyncApproval { approval->id.upperText(), approval->tool, approval->detail.value_or(approval->tool),
            approval->reason };
    }
    if (const auto question = m_session->pendingQuestion()) {
        SyncQuestion synced { question->id.upperText(), {} };
        for (const auto& asked : question->questions) {
            SyncQuestion::Item item { asked.question, asked.header, {}, asked.multiSelect };
            for (const auto& option : asked.options)
                item.options.push_back({ option.label, option.description });
            synced.items.push_back(std::move(item));
        }
        state.question = std::move(synced);
    }
    const auto todos = m_session->todos();
    if (!todos.empty()) {
        state.todos.emplace();
        for (const auto& todo : todos) {
            state.todos->push_back(
                { todo.status == TodoStatus::inProgress ? todo.activeForm : todo.content, todoStatus(todo.status) });
        }
    }
    // A large state must not push the approval out of the record.
    return SyncTranscript::fittedState(std::move(state));
}

SyncSessionMeta SessionMirror::meta(const SyncSessionState& state) const
{
    auto models = m_models();
    // An empty model list is left out of the meta rather than sent as an empty list.
    return SyncSessionMeta::make(m_title(), m_project, m_model(), state.running,
        state.approval.has_value() || state.question.has_value(), m_clock(), 0, std::string(32, '\0'),
        std::string(toText(m_session->permissionMode())),
        models.empty() ? std::nullopt : std::optional(std::move(models)));
}

SyncSessionMeta SessionMirror::meta() const
{
    return meta(state());
}

std::optional<SessionMirror::Plan> SessionMirror::prepare(bool publisherNeedsSnapshot)
{
    // The revision is read before the lock is taken and is stored with the plan, so `record`
    // remembers the revision that was actually sent.
    const auto revision = m_session->syncRevision();
    std::lock_guard lock(m_lock);
    m_rows.take(*m_session);
    // `m_needsFullCopy` stays true from construction until the first `record`, so the first sync
    // after a mirror is made is a snapshot.
    const bool snapshot = m_needsFullCopy || publisherNeedsSnapshot;
    // Nothing is built when the revision is known and unchanged and no row is pending.
    if (!snapshot && revision && m_sentRevision && *revision == *m_sentRevision && !m_rows.hasChanges())
        return std::nullopt;
    Plan plan { m_rows.delta(*m_session, snapshot, m_clock()), state(), revision, {}, {} };
    // When the state is the same and no row needs publishing, the delta is recorded at once
    // without a publish, which clears its changes from `m_changed`.
    if (!plan.rows.snapshot && plan.rows.publishing.empty() && m_sentState && *m_sentState == plan.state) {
        m_sentRevision = revision;
        m_rows.recorded(std::move(plan.rows));
        return std::nullopt;
    }
    plan.meta = meta(plan.state);
    // The publishing rows and the state are split into the payloads that `sync` publishes in
    // order.
    plan.payloads = SyncTranscript::chunks(plan.rows.publishing, plan.rows.snapshot, plan.state);
    return plan;
}

void SessionMirror::record(Plan plan)
{
    std::lock_guard lock(m_lock);
    // This runs only after every payload has been published, so `m_sent` never claims rows the
    // phone did not receive.
    m_rows.recorded(std::move(plan.rows));
    m_sentState = std::move(plan.state);
    m_sentRevision = plan.revision;
    m_needsFullCopy = false;
}

void SessionMirror::sync(std::stop_token stop)
{
    // Whether a snapshot is due is asked on the calling thread, outside the runner.
    const bool needsSnapshot = m_publisher->needsSnapshot(m_clock());
    std::optional<Plan> plan;
    m_runner([&] { plan = prepare(needsSnapshot); }, stop);
    if (!plan)
        return;
    for (const auto& payload : plan->payloads)
        m_publisher->publish(payload, plan->meta, stop);
    // If any publish throws, control never reaches this line. The plan is dropped, and the next
    // sync rebuilds it from state that was never recorded.
    record(std::move(*plan));
}

std::optional<SyncNotice> SessionMirror::notice()
{
    // A notice is built only when the alert watch reports an alert for the current alert state.
    const auto alert = m_alerts.observe(SessionAlertState::of(*m_session));
    if (!alert)
        return std::nullopt;
    SyncNotice notice;
    notice.title = m_title() + " · " + m_project;
    notice.sessionID = m_sessionID;
    if (alert->kind == SessionAlert::Case::attention && alert->attention) {
        notice.kind = SyncNotice::Kind::attention;
        // An approval reads as the tool and its detail, and a question reads as its text.
        if (const auto* approval = std::get_if<SessionAttention::Approval>(&alert->attention->kind))
            notice.body = "Aprovar " + approval->tool + ": " + approval->detail;
        else
            notice.body = std::get<SessionAttention::Question>(alert->attention->kind).text;
        return notice;
    }
    notice.kind = SyncNotice::Kind::finished;
    notice.body = "Turno terminado.";
    const auto& rows = m_session->items();
    // A finished turn shows the newest assistant text, cut to 240 graphemes. With no assistant
    // row, the fixed text above is kept.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (const auto* assistant = std::get_if<TranscriptItem::Assistant>(&row->value)) {
            notice.body = std::string(text::graphemePrefix(assistant->text, 240));
            break;
        }
    }
    return notice;
}

void SessionMirror::apply(const CommandAction& action)
{
    using A = CommandAction;
    std::visit(
        [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, A::Send>) {
                m_session->submit(command.text);
            } else if constexpr (std::is_same_v<T, A::Approve>) {
                // The request id must match the one pending now, so an approval sent for an
                // earlier request does nothing.
                const auto pending = m_session->pendingApproval();
                // From the phone a grant reaches at most this session: a
                // lasting rule is written only at this desktop.
                if (pending && pending->id.upperText() == command.requestID)
                    m_session->resolveApproval(true, command.always ? ApprovalScope::session : ApprovalScope::once);
            } else if constexpr (std::is_same_v<T, A::Deny>) {
                const auto pending = m_session->pendingApproval();
                // Denial is always for this request only.
                if (pending && pending->id.upperText() == command.requestID)
                    m_session->resolveApproval(false, ApprovalScope::once);
            } else if constexpr (std::is_same_v<T, A::Answer>) {
                const auto pending = m_session->pendingQuestion();
                // The answers go through only if they are for the question pending now.
                if (pending && pending->id.upperText() == command.questionID)
                    m_session->answerQuestion(command.answers);
            } else if constexpr (std::is_same_v<T, A::Stop>) {
                // A stop names its turn by start time. If the phone stops turn "1500" after a new
                // turn has begun, nothing is stopped.
                if (m_session->isRunning() && command.turnID && *command.turnID == turnID(m_session->turnStartedAt()))
                    m_session->stop();
            } else if constexpr (std::is_same_v<T, A::SetModel>) {
                // Only a model this desktop offered.
                const auto offered = m_models();
                if (std::any_of(offered.begin(), offered.end(), [&](const auto& choice) { return choice.id == command.id; }))
                    m_session->selectModel(command.id);
            } else if constexpr (std::is_same_v<T, A::SetMode>) {
                const auto mode = permissionModeFromText(command.mode);
                // The text must parse to a mode, and that mode must be one of `phoneModes`.
                if (mode && std::find(phoneModes.begin(), phoneModes.end(), *mode) != phoneModes.end())
                    m_session->changeMode(*mode);
            }
            // newSession belongs to the control channel.
        },
        action.value);
}

} // namespace zephra
