#pragma once

#include "ZephraAppKit/Session/SpeechEngine.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephra {

// The model behind a text field's microphone button: asks for access,
// listens through a `SpeechEngine` and writes the live transcription after
// the text the field held when dictation began. It stops on the button, on
// Return, before sending and when the user edits the text by hand. GUI thread
// only; the engine's answers come back to it in order, and answers of an
// ended dictation are ignored.
class DictationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)

public:
    // Writes the field's new text.
    using Update = std::function<void(const std::string&)>;

    static constexpr const char* deniedMessage
        = "Permita o uso do microfone e do reconhecimento de fala à Tessaly nas Configurações do sistema › "
          "Privacidade.";
    static constexpr const char* unavailableMessage
        = "O reconhecimento de fala está indisponível para o português neste computador.";

    DictationModel(std::shared_ptr<SpeechEngine> engine, std::string locale, QObject* parent = nullptr);
    // The system engine (which has no recogniser here) and "pt_BR".
    static std::unique_ptr<DictationModel> system(QObject* parent = nullptr);
    ~DictationModel() override;

    bool isListening() const { return m_isListening; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    QVariant errorMessageValue() const;
    // A start waits for the access answer.
    bool isStarting() const { return m_starting; }

    // Stops when listening, starts otherwise.
    void toggle(const std::string& text, Update update);
    // Asks for access off the GUI thread, then listens; does nothing while
    // listening or while a start waits.
    void start(const std::string& text, Update update);
    void stop();
    // True when it stopped a running dictation (the view then does not send).
    bool stopOnReturn();
    // Stops when the field's text is not what dictation last wrote.
    void noticeEdit(const std::string& text);

signals:
    void isListeningChanged();
    void errorMessageChanged();
    // A start has returned when this turns false: listening, or not (its
    // error, if any, already set).
    void isStartingChanged();

private:
    class Relay;

    void authorized(SpeechAccess access, const std::string& text, Update update);
    void heard(const std::string& transcription, std::uint64_t generation);
    void ended(const std::optional<std::string>& error, std::uint64_t generation);
    void halt();
    void finish();
    void setListening(bool value);
    void setErrorMessage(std::optional<std::string> value);
    void setStarting(bool value);

    std::shared_ptr<SpeechEngine> m_engine;
    std::string m_locale;
    bool m_isListening = false;
    std::optional<std::string> m_errorMessage;
    std::unique_ptr<SpeechSession> m_session;
    std::uint64_t m_generation = 0;
    bool m_stopWhileStarting = false;
    bool m_starting = false;
    std::string m_base;
    std::optional<std::string> m_written;
    Update m_update;
    std::shared_ptr<Relay> m_relay;

    TaskScope m_scope; // last: its end stops and joins a pending access request
};

} // namespace zephra
