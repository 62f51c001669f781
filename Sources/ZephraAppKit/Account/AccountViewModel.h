#pragma once

#include "ZephraAppKit/Account/CurrentAccountSession.h"
#include "ZephraAppKit/Account/ServiceConfig.h"
#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraModelKit/Service/ZephraAccount.h"
#include "ZephraModelKit/Service/ZephraModelList.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zephra {

class AccountSession;
class HTTPClient;
class MCPOAuthUserAgent;
class PreferencesStore;
class SecretStore;

// The app's one model of the Tessaly account: the sign-in steps (site,
// e-mail, code, or the browser), the service's model list and the credit
// balance for the views, and the `ZephraAccess` the rest of the app calls
// the service with. Lives on the GUI thread; network and keyring work runs on
// its own threads, and each operation's `done` runs on the GUI thread once
// its results are applied.
class AccountViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ stepName NOTIFY stepChanged)
    Q_PROPERTY(QString stepEmail READ stepEmail NOTIFY stepChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY stepChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString siteURL READ siteURLText NOTIFY siteURLChanged)
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY modelsChanged)
    Q_PROPERTY(QString modelsError READ modelsErrorText NOTIFY modelsErrorChanged)
    Q_PROPERTY(bool isLoadingModels READ isLoadingModels NOTIFY isLoadingModelsChanged)
    Q_PROPERTY(QVariantMap balance READ balanceMap NOTIFY balanceChanged)
    Q_PROPERTY(QString defaultSite READ defaultSiteText CONSTANT)

public:
    using Done = std::function<void()>;

    struct Step {
        enum class Kind { needsSite, needsEmail, needsCode, signedIn };
        Kind kind = Kind::needsSite;
        std::string email; // for needsCode and signedIn
        bool operator==(const Step&) const = default;
    };

    // The service's public site.
    static constexpr std::string_view defaultSite = "https://zephra.app";
    static constexpr std::string_view configurationKey = "zephraService";

    AccountViewModel(std::shared_ptr<PreferencesStore> defaults, std::shared_ptr<SecretStore> secrets,
        std::shared_ptr<HTTPClient> session, std::shared_ptr<MCPOAuthUserAgent> userAgent, QObject* parent = nullptr);
    ~AccountViewModel() override;

    // The typed text as a site: trimmed; "http://" put before "localhost"
    // and "127.0.0.1", "https://" before any other text without a scheme.
    static std::optional<URL> normalizedSite(std::string_view text);
    // The site's page for buying a plan ("/comprar").
    static std::optional<URL> plansURL(std::string_view site);

    const Step& step() const { return m_step; }
    bool isBusy() const { return m_isBusy; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const std::optional<URL>& siteURL() const { return m_siteURL; }
    const std::optional<ZephraModelList>& models() const { return m_models; }
    const std::optional<std::string>& modelsError() const { return m_modelsError; }
    bool isLoadingModels() const { return m_isLoadingModels; }
    const std::optional<CreditBalance>& balance() const { return m_balance; }
    const std::shared_ptr<CurrentAccountSession>& current() const { return m_current; }

    // Present while a site and its account session exist, also after a
    // sign-out (its token provider then throws AccountError::notSignedIn).
    std::optional<ZephraAccess> access() const;
    // Asks the session current at the moment of each call; any thread.
    std::optional<AccessTokenProvider> accessTokenProvider() const;
    // The signed-in user's id (reads the account session's memory).
    std::optional<std::string> userID() const;

    void restore(Done done = {});
    void connect(std::string_view site, Done done = {});
    void sendCode(std::string_view email, Done done = {});
    void verify(std::string_view code, Done done = {});
    void signInWithBrowser(std::string_view site, Done done = {});
    void useAnotherEmail();
    void changeSite(Done done = {});
    void signOut(Done done = {});
    void loadModels(Done done = {});
    void loadBalance(Done done = {});

    // For the views.
    QString stepName() const;
    QString stepEmail() const { return QString::fromStdString(m_step.email); }
    bool isSignedIn() const { return m_step.kind == Step::Kind::signedIn; }
    QString errorMessageText() const { return QString::fromStdString(m_errorMessage.value_or("")); }
    QString siteURLText() const { return m_siteURL ? QString::fromStdString(m_siteURL->text()) : QString(); }
    bool hasModels() const { return m_models.has_value(); }
    QString modelsErrorText() const { return QString::fromStdString(m_modelsError.value_or("")); }
    // Empty without a balance; else used, limit, available, renewsOn,
    // unlimited, fractionLeft, isLow.
    QVariantMap balanceMap() const;
    QString defaultSiteText() const { return QString::fromUtf8(defaultSite.data(), defaultSite.size()); }

    Q_INVOKABLE void restoreFromView() { restore(); }
    Q_INVOKABLE void connectSite(const QString& site) { connect(site.toStdString()); }
    Q_INVOKABLE void sendCodeTo(const QString& email) { sendCode(email.toStdString()); }
    Q_INVOKABLE void verifyCode(const QString& code) { verify(code.toStdString()); }
    Q_INVOKABLE void signInThroughBrowser(const QString& site) { signInWithBrowser(site.toStdString()); }
    Q_INVOKABLE void anotherEmail() { useAnotherEmail(); }
    Q_INVOKABLE void forgetSite() { changeSite(); }
    Q_INVOKABLE void signOutFromView() { signOut(); }
    Q_INVOKABLE void reloadModels() { loadModels(); }
    Q_INVOKABLE void reloadBalance() { loadBalance(); }
    // The account menu's sign-in: through the browser at the built-in site,
    // then the model list; `readyForAccount` tells the app shell to switch
    // the provider settings to the service (with `models()`, which may be
    // absent). A failed sign-in ends with `errorMessage` and no signal.
    Q_INVOKABLE void signInFromMenu();
    // After a sign-in elsewhere (the welcome's button): the model list, then
    // `readyForAccount`, as the menu's sign-in ends.
    Q_INVOKABLE void prepareServiceAccount();
    // The account menu's sign-out; `signedOutFromMenu` tells the app shell to
    // end the sessions that used the account.
    Q_INVOKABLE void signOutFromMenu();

signals:
    void stepChanged();
    void isBusyChanged();
    void errorMessageChanged();
    void siteURLChanged();
    void modelsChanged();
    void modelsErrorChanged();
    void isLoadingModelsChanged();
    void balanceChanged();
    void readyForAccount();
    void signedOutFromMenu();

private:
    template<typename Work, typename Then>
    void offThread(Work work, Then then);
    // Runs `work` off the GUI thread inside the busy frame: busy, error
    // cleared, the error's description on failure, not busy at the end.
    void busy(std::function<std::function<void()>(std::stop_token)> work, Done done);

    std::shared_ptr<AccountSession> makeAccount(const ServiceConfig& config);
    void storeConfiguration(const ServiceConfig& config);
    // Ends the session of a site the user left: revoked there, best effort.
    void leave(std::shared_ptr<AccountSession> previous);

    void setStep(Step step);
    void setBusy(bool busy);
    void setErrorMessage(std::optional<std::string> message);
    void setSiteURL(std::optional<URL> url);
    void setModels(std::optional<ZephraModelList> models);
    void setModelsError(std::optional<std::string> message);
    void setLoadingModels(bool loading);
    void setBalance(std::optional<CreditBalance> balance);

    std::shared_ptr<PreferencesStore> m_defaults;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<HTTPClient> m_urlSession;
    std::shared_ptr<MCPOAuthUserAgent> m_userAgent;
    std::shared_ptr<CurrentAccountSession> m_current = std::make_shared<CurrentAccountSession>();
    std::shared_ptr<AccountSession> m_account;

    Step m_step;
    bool m_isBusy = false;
    std::optional<std::string> m_errorMessage;
    std::optional<URL> m_siteURL;
    std::optional<ZephraModelList> m_models;
    std::optional<std::string> m_modelsError;
    bool m_isLoadingModels = false;
    std::optional<CreditBalance> m_balance;

    TaskScope m_scope; // last: its threads end before the state goes
};

} // namespace zephra
