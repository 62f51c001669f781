// One turn of a session: the typed text expanded, a checkpoint opened, the
// system prompt built afresh, a new agent loop run over the session's tools,
// and the conversation written while the turn runs and at its end.
#include "ZephraCodeKit/Engine/CodeEngine.h"

#include "ZephraCodeKit/Agent/AutoRequest.h"
#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Engine/EngineError.h"
#include "ZephraCodeKit/Engine/MentionAttachment.h"
#include "ZephraCodeKit/Memory/MemoryLoader.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraCodeKit/Skills/SkillRenderer.h"
#include "ZephraCodeKit/Skills/SkillTool.h"

#include <ctime>

namespace zephra {

// Checking the flags and setting m_turnRunning under one lock means two concurrent sends cannot
// both get past here. The shut-down check comes first, so a shut engine reports shutDown even
// while a turn is running. AfterShutdown values other than refuse skip that check.
CodeEngine::SessionClaim::SessionClaim(CodeEngine& engine, AfterShutdown afterShutdown)
    : m_engine(engine)
{
    std::lock_guard lock(engine.m_mutex);
    if (afterShutdown == AfterShutdown::refuse && engine.m_isShutDown)
        throw EngineError(EngineError::Kind::shutDown);
    if (engine.m_turnRunning)
        throw EngineError(EngineError::Kind::turnRunning);
    engine.m_turnRunning = true;
}

// The claim is released during stack unwinding too, so a turn that throws still lets the next turn
// start.
CodeEngine::SessionClaim::~SessionClaim()
{
    std::lock_guard lock(m_engine.m_mutex);
    m_engine.m_turnRunning = false;
}

AgentResult CodeEngine::send(const std::string& text, const AgentLoop::EventHandler& onEvent, std::stop_token token)
{
    // The claim is held through skill rendering as well, so a skill's shell blocks run inside the
    // turn and block a second send.
    SessionClaim claim(*this, SessionClaim::AfterShutdown::refuse);
    auto resolution = SlashCommand::resolve(text, m_skills);
    auto* found = std::get_if<SlashCommand::SkillFound>(&resolution);
    // Anything that does not resolve to a skill is sent with its @-mentions attached. The typed
    // text itself becomes the checkpoint label.
    if (!found)
        return run(attachMentions(text), text, onEvent, token);

    const Skill& skill = *found->skill;
    // A project-scoped skill gets a shell runner only in a trusted project. Otherwise `shell`
    // stays empty and the runner is built with allowed false.
    bool allowed = m_configuration.trustProject || skill.scope != SkillScope::project;
    ShellCommandFunction shell;
    if (allowed) {
        auto environment = SpawnSupport::currentEnvironment();
        // Configured variables replace process variables of the same name.
        for (const auto& [name, value] : m_configuration.environment)
            environment[name] = value;
        shell = shellRunner(m_configuration.projectDirectory, HostTools::withToolPath(std::move(environment)));
    }
    auto rendered = SkillRenderer::render(skill, found->arguments, SkillRenderer::runner(allowed, shell), token);
    // The label is still the typed text, not the expanded skill prompt.
    return run(SkillRenderer::invocation(skill, rendered, found->arguments), text, onEvent, token);
}

AgentResult CodeEngine::sendWake(const std::string& prompt, const AgentLoop::EventHandler& onEvent, std::stop_token token)
{
    SessionClaim claim(*this, SessionClaim::AfterShutdown::refuse);
    // The wake request is set for the whole run. In run, value_or keeps this already-set value, so
    // the loop sees wakeRequest as the request while `prompt` is the message.
    return AutoRequest::user.withValue(std::string(wakeRequest),
        [&] { return run(prompt, std::string(wakeLabel), onEvent, token); });
}

AgentResult CodeEngine::run(const std::string& message, const std::string& label, const AgentLoop::EventHandler& onEvent,
    std::stop_token token)
{
    std::size_t count = 0;
    std::vector<std::shared_ptr<const AgentTool>> tools;
    // The engine can be shut down while a skill renders, so the flag is read again here. The
    // count, tools and permissions are copied under the same lock, so they agree with each other.
    PermissionEngine permissions = [&] {
        std::lock_guard lock(m_mutex);
        if (m_isShutDown)
            throw EngineError(EngineError::Kind::shutDown);
        count = m_messages.size();
        tools = m_tools;
        return m_permissions;
    }();
    const auto& config = m_configuration;

    // The checkpoint records the label together with the history length from before the turn.
    m_checkpointStore->begin(label, static_cast<std::int64_t>(count));

    // Memory and the system prompt are rebuilt every turn, so memory edits and files read in
    // earlier turns (activePaths, relative to the project) reach this turn's prompt.
    auto memory = MemoryLoader::load(config.projectDirectory, config.homeDirectory, std::nullopt,
        m_store->directory() / "memory", false);
    auto environment = promptEnvironment();
    auto activePaths = zephra::readPaths(config.projectDirectory, *m_context.readTracker);
    auto systemPrompt = SystemPromptBuilder::build(environment, memory.render(activePaths), config.extraInstructions);

    // These are shared and atomic because the event wrapper sets them from inside the loop, while
    // save and the code below read them. The compaction flag also lives on in m_saved.
    auto compaction = std::make_shared<std::atomic<bool>>(false);
    auto shrunk = std::make_shared<std::atomic<bool>>(false);
    ContextCompactor compactor;
    compactor.contextWindow = currentContextWindow();
    // With a 200000-token window, the 0.8 fraction gives 160000 tokens.
    compactor.triggerFraction = 0.8;
    compactor.keepRecentTurns = 3;
    compactor.triggerCeiling = config.compactionCeiling;
    // The lambda holds the shared selection and asks it for effort on each call, so a change of
    // effort during the turn is picked up.
    auto selection = config.modelSelection;
    // onProgress saves mid-turn through saveProgress, which turns a failed write into a note
    // instead of ending the turn.
    AgentLoop loop(AgentLoop::Configuration {
        .provider = config.providerFactory(std::nullopt),
        .tools = std::move(tools),
        .permissions = std::move(permissions),
        .approver = config.approver,
        .context = m_context,
        .systemPrompt = std::move(systemPrompt),
        .maxTurns = config.maxTurns,
        .hooks = m_hooks,
        .compactor = compactor,
        .sessionID = m_sessionID,
        .transcriptPath = (m_store->directory() / (m_sessionID + ".jsonl")).string(),
        .sessionAllowRules = m_sessionRules,
        .announcesBackgroundJobs = true,
        .effort = [selection] { return selection->effort(); },
        .toolFilter = m_toolFilter,
        .autoClassifier = m_autoClassifier,
        .modeBox = m_modeBox,
        .deferredTools = m_deferredTools,
        .currentMode = {},
        .firesTurnHooks = true,
        .onProgress = [this](const std::vector<Message>& conversation, std::stop_token) { saveProgress(conversation); },
    });

    {
        std::lock_guard lock(m_saveMutex);
        // m_saved is armed with the pre-turn count before the loop starts, so mid-turn saves
        // append only messages added after that count.
        m_saved = SavedState { count, compaction, false };
    }
    // The wrapper records any compaction, and separately whether it shrank the history, before
    // forwarding the event.
    auto wrapper = [&](const AgentEvent& event) {
        if (auto* compacted = event.as<AgentEvent::Compacted>()) {
            compaction->store(true);
            if (compacted->after < compacted->before)
                shrunk->store(true);
        }
        if (onEvent)
            onEvent(event);
    };
    // finish disarms m_saved, so any save arriving after the turn returns at once.
    auto finish = [&] {
        m_messages.endLoan();
        std::lock_guard lock(m_saveMutex);
        m_saved.reset();
    };

    AgentResult result;
    try {
        // The history is lent to the loop, not copied: the loop changes it in
        // place under m_mutex, readers meanwhile see it as it was before the
        // turn, and a turn that throws returns to what the file last received.
        m_messages.lend(m_mutex);
        // A request that is already set (as by sendWake) wins; otherwise the message itself is the
        // request.
        std::string request = AutoRequest::user.get().value_or(message);
        result = AutoRequest::user.withValue(std::move(request),
            [&] { return loop.runWith(message, m_messages, wrapper, token); });
    } catch (...) {
        // After a compaction that shrank the history, the message counts the checkpoints recorded
        // no longer match it, so they are dropped.
        m_messages.rollback();
        if (shrunk->load())
            m_checkpointStore->forgetMessageCounts();
        finish();
        throw;
    }

    if (shrunk->load())
        m_checkpointStore->forgetMessageCounts();
    try {
        save(m_messages.messages());
    } catch (...) {
        // The turn happened: it stays in memory and the next save writes the
        // whole conversation, so the file catches up instead of staying apart.
        finish();
        throw;
    }
    finish();
    return result;
}

// save either appends the new tail or writes the file whole. For example, with saved.count 10, 14
// messages and no pending compaction, only messages 10 to 13 are appended. A file that is behind,
// an unwritten compaction, or a shorter history forces a whole write.
void CodeEngine::save(const std::vector<Message>& conversation)
{
    std::lock_guard lock(m_saveMutex);
    if (!m_saved)
        return;
    SavedState& saved = *m_saved;
    bool rewritten = saved.rewritten;
    bool compacted = saved.compaction->load();
    try {
        if (m_fileBehind || (compacted && !saved.rewritten) || conversation.size() < saved.count) {
            std::vector<std::string> notes;
            if (std::filesystem::exists(m_store->fileURL(m_sessionID)))
                notes = m_store->rewrite(m_sessionID, conversation);
            else if (!conversation.empty())
                m_store->append(conversation, m_sessionID);
            // This reads the compaction flag rather than setting true. A rewrite caused only by
            // m_fileBehind leaves rewritten false, so a later compaction still forces another
            // rewrite.
            rewritten = saved.compaction->load();
            m_fileBehind = false;
            if (!notes.empty()) {
                std::lock_guard stateLock(m_mutex);
                // Diagnostics are shared state, so they are guarded by m_mutex, not the save
                // mutex.
                m_diagnostics.insert(m_diagnostics.end(), notes.begin(), notes.end());
            }
        } else if (conversation.size() > saved.count) {
            std::vector<Message> added(conversation.begin() + static_cast<std::ptrdiff_t>(saved.count), conversation.end());
            m_store->append(added, m_sessionID);
        }
    } catch (...) {
        // Whatever part of it reached the file, the next save writes it whole.
        m_fileBehind = true;
        throw;
    }
    // The count moves up to the new length, so the next append starts after what was just written.
    m_saved = SavedState { conversation.size(), saved.compaction, rewritten };
    // What the file now holds is what a failed turn returns to.
    m_messages.mark();
}

// A failed save has already set m_fileBehind, so the next save rewrites the file whole.
void CodeEngine::saveProgress(const std::vector<Message>& conversation)
{
    try {
        save(conversation);
    } catch (const std::exception& error) {
        note(std::string("session not saved mid-turn: ") + error.what());
    }
}

std::string CodeEngine::attachMentions(const std::string& text)
{
    // The permissions are a copy carrying the mode box's current mode, so a mode switched during
    // the session applies to mentions.
    auto permissions = this->permissions();
    permissions.mode = m_modeBox->mode();
    return zephra::attachMentions(text, m_configuration.projectDirectory, m_configuration.homeDirectory, permissions,
        *m_context.readTracker);
}

PromptEnvironment CodeEngine::promptEnvironment() const
{
    PromptEnvironment environment;
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // "YYYY-MM-DD" takes 10 characters plus the terminator, which fits in 16.
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    environment.date = date;
    environment.workingDirectory = m_configuration.projectDirectory.string();
    environment.platform = HostTools::platformName();
    environment.shell = HostTools::shellName();
    std::error_code ignored;
    // The error_code overload makes an unreadable directory count as no repository instead of
    // throwing.
    environment.isGitRepository = std::filesystem::exists(m_configuration.projectDirectory / ".git", ignored);
    environment.model = m_configuration.modelSelection->name();
    if (m_context.sandbox)
        environment.sandbox = PromptEnvironment::Sandbox { m_context.sandbox->allowNetwork };
    environment.offersNextSteps = m_configuration.suggestsNextSteps;
    return environment;
}

std::int64_t CodeEngine::currentContextWindow() const
{
    // A missing lookup, or one that returns nothing for the current model's name, falls back to
    // the fixed window.
    if (m_configuration.contextWindowFor) {
        if (auto window = m_configuration.contextWindowFor(m_configuration.modelSelection->name()))
            return *window;
    }
    return m_configuration.contextWindow;
}

} // namespace zephra
