/*
 * Keeps the quick-entry hot key registered through the registrar and mirrors its state for the
 * settings. The chosen spec and the on/off switch are read from and written to the preferences,
 * and each attempt is reduced to a Status. A one-off rejection text overrides the warning built
 * from the status. The constructor only reads preferences; start makes the first registration, and
 * setEnabled and change re-register from there.
 */
#include "ZephraAppKit/Background/QuickEntryShortcut.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

namespace zephra {

using Case = QuickEntryShortcut::Status::Case;

QuickEntryShortcut::QuickEntryShortcut(HotKeyRegistrar& registrar, std::shared_ptr<PreferencesStore> defaults, QObject* parent)
    : QObject(parent)
    , m_registrar(registrar)
    , m_defaults(std::move(defaults))
{
    auto stored = m_defaults->string(specKey);
    // A missing or unreadable stored spec falls back to the option + space default, and a missing
    // switch counts as on.
    m_spec = (stored ? HotKeySpec::fromStorage(*stored) : std::nullopt).value_or(HotKeySpec::quickEntryDefault);
    m_isEnabled = m_defaults->boolean(enabledKey).value_or(true);
}

QuickEntryShortcut::Status QuickEntryShortcut::attempt(const HotKeySpec& spec)
{
    // A combination the desktop already uses is refused before any grab is tried.
    if (m_registrar.isReservedBySystem(spec))
        return {Case::systemReserved, 0};
    auto result = m_registrar.registerKey(spec);
    switch (result.kind) {
    case HotKeyRegistration::Case::registered:
        return {Case::active, 0};
    case HotKeyRegistration::Case::taken:
        return {Case::taken, 0};
    case HotKeyRegistration::Case::failed:
        return {Case::failed, result.code};
    case HotKeyRegistration::Case::unavailable:
        return {Case::unavailable, 0};
    }
    // Reached only for an enumerator outside the four cases.
    return {Case::failed, result.code};
}

void QuickEntryShortcut::start()
{
    setRejection(std::nullopt);
    setStatus(m_isEnabled ? attempt(m_spec) : Status {Case::off, 0});
}

void QuickEntryShortcut::setEnabled(bool on)
{
    if (assignChanged(m_isEnabled, on))
        emit isEnabledChanged();
    // The switch is written and the key released on every call, even an unchanged one, so each
    // call registers from scratch.
    m_defaults->set(enabledKey, on);
    m_registrar.unregister();
    start();
}

void QuickEntryShortcut::change(const HotKeySpec& spec)
{
    // While the switch is off, a new combination is only stored; start registers it once the
    // switch goes on.
    if (!m_isEnabled) {
        save(spec);
        setRejection(std::nullopt);
        return;
    }
    m_registrar.unregister();
    Status failure = attempt(spec);
    if (failure.kind == Case::active) {
        save(spec);
        setRejection(std::nullopt);
        setStatus(failure);
        return;
    }
    // The new combination failed, so the old one is registered again. The change is refused only
    // when the old one was working before and works again. For example, ⌘K already held elsewhere
    // gives "⌘K já é usado por outro app. O atalho continua ⌥Espaço."
    Status previous = m_status;
    setStatus(attempt(m_spec));
    if (previous.kind == Case::active && m_status.kind == Case::active) {
        setRejection(spec.display() + " " + reason(failure) + ". O atalho continua " + m_spec.display() + ".");
        return;
    }
    // Otherwise there was nothing working to keep, so the new combination is stored anyway and its
    // failure becomes the status.
    m_registrar.unregister();
    save(spec);
    setStatus(failure);
    setRejection(std::nullopt);
}

void QuickEntryShortcut::refuse(HotKeySpec::Problem problem)
{
    setRejection(HotKeySpec::messageOf(problem));
}

std::optional<std::string> QuickEntryShortcut::warning() const
{
    // A rejection from the recorder or from change overrides any status text until start or change
    // clears it.
    if (m_rejection)
        return m_rejection;
    const std::string display = m_spec.display();
    switch (m_status.kind) {
    case Case::off:
    case Case::active:
        return std::nullopt;
    case Case::taken:
        return display + " já é usado por outro app. Escolha outra combinação; a Tessaly segue funcionando sem atalho.";
    case Case::systemReserved:
        return display + " é um atalho do sistema (Configurações › Teclado › Atalhos). Escolha outra combinação.";
    case Case::failed:
        return "Não deu para registrar " + display + " (erro " + std::to_string(m_status.code)
            + "). A Tessaly segue funcionando sem atalho.";
    case Case::unavailable:
        return "Atalhos globais não funcionam nesta sessão da área de trabalho (sem X11). A Tessaly segue funcionando sem atalho.";
    }
    return std::nullopt;
}

std::string QuickEntryShortcut::reason(const Status& failure)
{
    switch (failure.kind) {
    case Case::taken:
        return "já é usado por outro app";
    case Case::systemReserved:
        return "é um atalho do sistema";
    case Case::unavailable:
        return "não funciona nesta sessão (sem X11)";
    default:
        return "não pôde ser registrado (erro " + std::to_string(failure.code) + ")";
    }
}

void QuickEntryShortcut::save(const HotKeySpec& spec)
{
    bool changed = !(spec == m_spec);
    m_spec = spec;
    m_defaults->set(specKey, spec.storage());
    // The warning text quotes the spec's display, so it changes along with the spec.
    if (changed) {
        emit specChanged();
        emit warningChanged();
    }
}

void QuickEntryShortcut::setStatus(Status status)
{
    if (!assignChanged(m_status, status))
        return;
    emit statusChanged();
    emit warningChanged();
}

void QuickEntryShortcut::setRejection(std::optional<std::string> rejection)
{
    if (assignChanged(m_rejection, std::move(rejection)))
        emit warningChanged();
}

} // namespace zephra
