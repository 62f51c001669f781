/*
 * Runs one dictation at a time. `start` asks the engine for access on a `TaskScope` thread, and
 * the answer comes back through the `Relay` to `authorized` on the GUI thread, which opens a
 * session whose transcription and end callbacks also post through the `Relay`, to `heard` and
 * `ended`. Each session is tagged with a generation that `finish` bumps, so callbacks of an ended
 * session are dropped. `m_base` holds the field's text at the start and `m_written` holds what
 * dictation last wrote, which lets `noticeEdit` tell a hand edit from dictation's own writes.
 */
#include "ZephraAppKit/Session/DictationModel.h"

#include "ZephraAppKit/Session/ComposerText.h"
#include "ZephraAppKit/Session/SystemSpeechEngine.h"
#include "ZephraAppKit/Support/ObservedValue.h"

#include <QMetaObject>

#include <exception>
#include <mutex>

namespace zephra {

// Carries calls from any thread to the model on the GUI thread while the
// model lives; the model cuts it on its way out, so a late call from the
// engine finds nobody and does nothing.
class DictationModel::Relay {
public:
    explicit Relay(DictationModel* model)
        : m_model(model)
    {
    }

    // The lock makes the null check and the queueing one step against `cut`: once `cut` returns,
    // no new work is queued. The model is the call's context object, so the work runs on the
    // model's thread.
    template<typename Work>
    void post(Work work)
    {
        std::lock_guard lock(m_mutex);
        if (!m_model)
            return;
        auto* model = m_model;
        QMetaObject::invokeMethod(model, [model, work = std::move(work)]() mutable { work(*model); },
            Qt::QueuedConnection);
    }

    // From here on, every `post` returns without queueing anything.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        m_model = nullptr;
    }

private:
    std::mutex m_mutex;
    DictationModel* m_model;
};

// The relay is shared with the engine callbacks, so it outlives the model while any callback still
// holds it.
DictationModel::DictationModel(std::shared_ptr<SpeechEngine> engine, std::string locale, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_locale(std::move(locale))
    , m_relay(std::make_shared<Relay>(this))
{
}

std::unique_ptr<DictationModel> DictationModel::system(QObject* parent)
{
    return std::make_unique<DictationModel>(std::make_shared<SystemSpeechEngine>(), "pt_BR", parent);
}

// The relay is cut before the session stops, so any answer the stop provokes is dropped instead of
// queued for a dying object; `m_scope`, destroyed last, then joins a pending access request.
DictationModel::~DictationModel()
{
    m_relay->cut();
    if (m_session)
        m_session->stop();
}

QVariant DictationModel::errorMessageValue() const
{
    return m_errorMessage ? QVariant(QString::fromStdString(*m_errorMessage)) : QVariant();
}

void DictationModel::toggle(const std::string& text, Update update)
{
    if (m_isListening)
        halt();
    else
        start(text, std::move(update));
}

void DictationModel::start(const std::string& text, Update update)
{
    if (m_isListening || m_starting)
        return;
    setErrorMessage(std::nullopt);
    setStarting(true);
    m_stopWhileStarting = false;
    // The task copies the relay, not the model pointer, for the way back. The stop token lets the
    // scope's end interrupt `authorize`.
    m_scope.spawn([this, relay = m_relay, text, update = std::move(update)](std::stop_token token) mutable {
        auto access = m_engine->authorize(token);
        relay->post([access, text = std::move(text), update = std::move(update)](DictationModel& model) mutable {
            model.authorized(access, text, std::move(update));
        });
    });
}

void DictationModel::authorized(SpeechAccess access, const std::string& text, Update update)
{
    // `halt` ran while access was pending, so nothing is opened; only the waiting state ends.
    if (m_stopWhileStarting) {
        setStarting(false);
        return;
    }
    if (access != SpeechAccess::granted) {
        setErrorMessage(access == SpeechAccess::denied ? deniedMessage : unavailableMessage);
        setStarting(false);
        return;
    }
    // The new generation tags this session's callbacks. For example, after session 1, `finish`
    // makes the generation 2 and the next start makes it 3, so a late `heard` tagged 1 is ignored.
    auto generation = ++m_generation;
    m_base = text;
    m_written = text;
    m_update = std::move(update);
    try {
        auto relay = m_relay;
        m_session = m_engine->start(
            m_locale,
            [relay, generation](std::string transcription) {
                relay->post([generation, transcription = std::move(transcription)](DictationModel& model) {
                    model.heard(transcription, generation);
                });
            },
            [relay, generation](std::optional<std::string> error) {
                relay->post([generation, error = std::move(error)](DictationModel& model) {
                    model.ended(error, generation);
                });
            });
        setListening(true);
    } catch (const std::exception& error) {
        setErrorMessage("Não foi possível ouvir: " + std::string(error.what()));
        m_update = nullptr;
    }
    setStarting(false);
}

void DictationModel::heard(const std::string& transcription, std::uint64_t generation)
{
    if (generation != m_generation || !m_isListening)
        return;
    // Each transcription replaces the previous one after the base: a base of "Olá" and "mundo"
    // give "Olá mundo", a base of "Olá " gives the same, and an empty transcription restores the
    // base.
    std::string merged;
    if (transcription.empty())
        merged = m_base;
    else if (m_base.empty())
        merged = transcription;
    else if (ComposerText::endsWithWhitespace(m_base))
        merged = m_base + transcription;
    else
        merged = m_base + " " + transcription;
    // Recorded before the update is written, so the field's echo of this very text matches in
    // `noticeEdit` and does not stop dictation.
    m_written = merged;
    if (m_update)
        m_update(merged);
}

void DictationModel::ended(const std::optional<std::string>& error, std::uint64_t generation)
{
    if (generation != m_generation || !m_isListening)
        return;
    if (error)
        setErrorMessage("O ditado parou: " + *error);
    finish();
}

void DictationModel::stop() { halt(); }

bool DictationModel::stopOnReturn()
{
    if (!m_isListening)
        return false;
    halt();
    return true;
}

void DictationModel::noticeEdit(const std::string& text)
{
    // Nothing is written yet, or the text is dictation's own, so it is no hand edit.
    if (!m_isListening || !m_written || text == *m_written)
        return;
    halt();
}

void DictationModel::halt()
{
    // Marks a pending start so that `authorized` drops it; no session exists yet in that case.
    if (m_starting)
        m_stopWhileStarting = true;
    if (m_session)
        m_session->stop();
    finish();
}

void DictationModel::finish()
{
    m_session.reset();
    m_update = nullptr;
    m_written.reset();
    // The bump invalidates every callback already queued by the session just ended.
    ++m_generation;
    setListening(false);
}

void DictationModel::setListening(bool value)
{
    if (assignChanged(m_isListening, value))
        emit isListeningChanged();
}

void DictationModel::setStarting(bool value)
{
    if (m_starting == value)
        return;
    m_starting = value;
    emit isStartingChanged();
}

void DictationModel::setErrorMessage(std::optional<std::string> value)
{
    if (assignChanged(m_errorMessage, std::move(value)))
        emit errorMessageChanged();
}

} // namespace zephra
