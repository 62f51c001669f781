/*
 * Drives the account screens. It turns a typed site into a service configuration and walks the
 * steps needsSite, needsEmail, needsCode and signedIn. It also lends the current session's token
 * to the model and balance requests. Blocking work runs in m_scope off the GUI thread, and its
 * result is posted back with postQueued, so setters and signals fire on this object's thread.
 * makeAccount swaps in a new AccountSession and publishes it through m_current, which token
 * providers read at call time. The destructor stops and joins the scope before members go.
 */
#include "ZephraAppKit/Account/AccountViewModel.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraAppKit/Account/AccountSession.h"
#include "ZephraAppKit/Account/BrowserSignIn.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

// What the sign-in views show for a failure.
std::string describe(std::exception_ptr failure)
{
    // The two account-specific types are tried before std::exception, so their own screen texts
    // win over a plain what().
    try {
        std::rethrow_exception(failure);
    } catch (const AccountError& error) {
        return error.description();
    } catch (const ProviderError& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Erro desconhecido.";
    }
}

bool isCancellation(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

AccountViewModel::AccountViewModel(std::shared_ptr<PreferencesStore> defaults, std::shared_ptr<SecretStore> secrets,
    std::shared_ptr<HTTPClient> session, std::shared_ptr<MCPOAuthUserAgent> userAgent, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_secrets(std::move(secrets))
    , m_urlSession(session ? std::move(session) : HTTPClient::shared())
    , m_userAgent(userAgent ? std::move(userAgent) : std::make_shared<SystemBrowserUserAgent>())
{
}

AccountViewModel::~AccountViewModel()
{
    // Stop is requested first so blocking requests end early; once wait returns, no task can still
    // post into this object.
    m_scope.requestStop();
    m_scope.wait();
}

// MARK: - Sites

std::optional<URL> AccountViewModel::normalizedSite(std::string_view typed)
{
    std::string site(text::trimmingWhitespaceAndNewlines(typed));
    if (site.empty())
        return std::nullopt;
    if (site.find("://") == std::string::npos)
        site = (site.starts_with("localhost") || site.starts_with("127.0.0.1") ? "http://" : "https://") + site;
    auto url = URL::parse(site);
    // Text that parses but yields no host, or an empty one, is refused like unparsable text.
    if (!url || !url->host() || url->host()->empty())
        return std::nullopt;
    return url;
}

std::optional<URL> AccountViewModel::plansURL(std::string_view site)
{
    auto url = normalizedSite(site);
    if (!url)
        return std::nullopt;
    std::string host = *url->host();
    if (host.find(':') != std::string::npos && !host.starts_with("["))
        host = "[" + host + "]";
    // Only scheme, host and port are kept; any path or query the user typed is dropped before
    // "/comprar" is added.
    std::string text = url->scheme() + "://" + host;
    if (auto port = url->port())
        text += ":" + std::to_string(*port);
    return URL::parse(text + "/comprar");
}

// MARK: - Access

std::optional<AccessTokenProvider> AccountViewModel::accessTokenProvider() const
{
    if (!m_account)
        return std::nullopt;
    // Captures m_current and not the session, so each call uses whichever session is current at
    // that moment. A provider made before a site change therefore never uses the old account.
    return AccessTokenProvider([current = m_current](bool forceRefresh, std::stop_token token) -> std::string {
        auto session = current->session();
        if (!session)
            throw AccountError::notSignedIn();
        try {
            return session->accessToken(forceRefresh, token);
        } catch (const AccountError& error) {
            // Network failures are turned into ProviderError::network, so callers see the same
            // type as other provider network errors; every other account error passes through
            // unchanged.
            if (error.kind() == AccountError::Kind::network)
                throw ProviderError::network(error.message());
            throw;
        }
    });
}

std::optional<ZephraAccess> AccountViewModel::access() const
{
    auto provider = accessTokenProvider();
    if (!m_siteURL || !provider)
        return std::nullopt;
    return ZephraAccess { *m_siteURL, std::move(*provider) };
}

std::optional<std::string> AccountViewModel::userID() const
{
    return m_account ? m_account->userID() : std::nullopt;
}

// MARK: - Work off the GUI thread

template<typename Work, typename Then>
void AccountViewModel::offThread(Work work, Then then)
{
    // The work receives the scope's stop token; if it throws CancellationError, `then` is never
    // called, so callers must not rely on their completion running after cancellation.
    m_scope.spawn([this, work = std::move(work), then = std::move(then)](std::stop_token token) mutable {
        std::exception_ptr failure;
        using Result = decltype(work(token));
        // Left empty when work throws, so `then` gets either a result or a failure pointer.
        std::optional<Result> result;
        try {
            result.emplace(work(token));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && isCancellation(failure))
            return; // the model is going away
        // The scope joins this body before the model goes, so `this` is alive.
        postQueued(this, [then = std::move(then), result = std::move(result), failure]() mutable {
            then(std::move(result), failure);
        });
    });
}

void AccountViewModel::busy(std::function<std::function<void()>(std::stop_token)> work, Done done)
{
    // The previous error is cleared at the start. On success the work's returned closure is
    // applied on the GUI thread, so state changes never happen off-thread.
    setBusy(true);
    setErrorMessage(std::nullopt);
    offThread(std::move(work),
        [this, done = std::move(done)](std::optional<std::function<void()>> apply, std::exception_ptr failure) {
            if (failure)
                setErrorMessage(describe(failure));
            else if (apply && *apply)
                (*apply)();
            // Busy is reset on both paths and before done, so done sees the final state.
            setBusy(false);
            if (done)
                done();
        });
}

std::shared_ptr<AccountSession> AccountViewModel::makeAccount(const ServiceConfig& config)
{
    // Weak because m_current holds the account and the account holds this callback; a strong
    // capture would make a cycle.
    std::weak_ptr<CurrentAccountSession> current = m_current;
    auto account = std::make_shared<AccountSession>(SupabaseAuthClient(config, m_urlSession), m_secrets,
        defaultClock(), [current] {
            if (auto holder = current.lock())
                holder->sessionEnded();
        });
    // The new account is installed before the old one is handled. The old one is signed out only
    // when its configuration differs, because both would otherwise share one stored session that
    // its sign-out would delete.
    auto previous = std::exchange(m_account, account);
    m_current->setSession(account);
    setSiteURL(config.appURL);
    if (previous && previous->auth().config() != config)
        leave(std::move(previous));
    return account;
}

void AccountViewModel::leave(std::shared_ptr<AccountSession> previous)
{
    // Runs in the scope with nothing posted back, so the view model never learns the outcome.
    m_scope.spawn([previous = std::move(previous)](std::stop_token token) {
        try {
            previous->signOut(token);
        } catch (...) {
            // Best effort: the old site's session is forgotten here anyway.
        }
    });
}

void AccountViewModel::storeConfiguration(const ServiceConfig& config)
{
    // Stored as base64 of the serialized JSON; restore undoes both steps in reverse order.
    m_defaults->set(configurationKey, JSONValue(base64::encode(config.storedJSON().serialized())));
}

// MARK: - Steps

void AccountViewModel::restore(Done done)
{
    std::optional<ServiceConfig> config;
    // A missing key, a failed base64 decode or a JSONError while parsing all leave config empty
    // and lead to needsSite.
    if (auto stored = m_defaults->string(configurationKey)) {
        if (auto json = base64::decode(*stored)) {
            try {
                config = ServiceConfig::fromStoredJSON(JSONValue::parse(*json));
            } catch (const JSONError&) {
            }
        }
    }
    if (!config) {
        setStep({ Step::Kind::needsSite, "" });
        if (done)
            done();
        return;
    }
    // makeAccount runs here on the GUI thread, so siteURL is set at once; only reading the secret
    // store moves off-thread.
    auto account = makeAccount(*config);
    offThread(
        [account](std::stop_token) {
            account->restore();
            return account->state();
        },
        [this, done = std::move(done)](std::optional<AccountState> state, std::exception_ptr) {
            // A failed restore has no state and is shown as needsEmail, with no error message.
            if (state && state->isSignedIn())
                setStep({ Step::Kind::signedIn, *state->email() });
            else
                setStep({ Step::Kind::needsEmail, "" });
            if (done)
                done();
        });
}

void AccountViewModel::connect(std::string_view site, Done done)
{
    auto url = normalizedSite(site);
    if (!url) {
        setErrorMessage(AccountError::badConfiguration("Informe o endereço do seu site da Tessaly.").description());
        if (done)
            done();
        return;
    }
    busy(
        [this, url = *url, session = m_urlSession](std::stop_token token) -> std::function<void()> {
            // Discovery runs off-thread. The configuration is stored and the account made only in
            // the returned closure, on the GUI thread, and only when discovery succeeded.
            ServiceConfig config = ServiceConfig::discover(url, *session, token);
            return [this, config] {
                storeConfiguration(config);
                makeAccount(config);
                setStep({ Step::Kind::needsEmail, "" });
            };
        },
        std::move(done));
}

void AccountViewModel::signInWithBrowser(std::string_view site, Done done)
{
    auto url = normalizedSite(site);
    if (!url) {
        setErrorMessage(AccountError::badConfiguration("Endereço do site inválido.").description());
        if (done)
            done();
        return;
    }
    setBusy(true);
    setErrorMessage(std::nullopt);
    // Shared by both stages, so a failure in either clears busy, shows the message and calls done
    // once.
    auto fail = [this](std::exception_ptr failure, const Done& done) {
        setErrorMessage(describe(failure));
        setBusy(false);
        if (done)
            done();
    };
    offThread([url = *url, session = m_urlSession](
                  std::stop_token token) { return ServiceConfig::discover(url, *session, token); },
        [this, fail, done = std::move(done)](std::optional<ServiceConfig> config, std::exception_ptr failure) mutable {
            if (failure)
                return fail(failure, done);
            storeConfiguration(*config);
            // The account exists before the browser runs: an abandoned
            // sign-in leaves the new site in place, signed out.
            auto account = makeAccount(*config);
            // Second stage, started from the GUI thread after the first. The browser grant is
            // followed by token-hash verification, which stores the new session.
            offThread(
                [account, config = *config, agent = m_userAgent, session = m_urlSession](std::stop_token token) {
                    auto grant = BrowserSignIn(config, agent, session).run(token);
                    account->verifyTokenHash(grant.tokenHash, grant.type, token);
                    return account->state();
                },
                [this, fail, done = std::move(done)](std::optional<AccountState> state, std::exception_ptr failure) {
                    if (failure)
                        return fail(failure, done);
                    // When the result is not signed in, the step is left as it was and only busy
                    // is cleared.
                    if (state->isSignedIn())
                        setStep({ Step::Kind::signedIn, *state->email() });
                    setBusy(false);
                    if (done)
                        done();
                });
        });
}

void AccountViewModel::sendCode(std::string_view email, Done done)
{
    if (!m_account) {
        if (done)
            done();
        return;
    }
    std::string address = text::lowercased(text::trimmingWhitespaceAndNewlines(email));
    busy(
        [this, account = m_account, address](std::stop_token token) -> std::function<void()> {
            account->requestCode(address, token);
            return [this, address] { setStep({ Step::Kind::needsCode, address }); };
        },
        std::move(done));
}

void AccountViewModel::verify(std::string_view code, Done done)
{
    // Only valid while a code is awaited; the address comes from the step that sendCode set, not
    // from the caller.
    if (!m_account || m_step.kind != Step::Kind::needsCode) {
        if (done)
            done();
        return;
    }
    busy(
        [this, account = m_account, email = m_step.email, code = std::string(code)](
            std::stop_token token) -> std::function<void()> {
            account->verify(email, code, token);
            return [this, email] { setStep({ Step::Kind::signedIn, email }); };
        },
        std::move(done));
}

void AccountViewModel::useAnotherEmail()
{
    // Ignored outside needsCode, so it cannot move the screen back from other steps.
    if (m_step.kind != Step::Kind::needsCode)
        return;
    setErrorMessage(std::nullopt);
    setStep({ Step::Kind::needsEmail, "" });
}

void AccountViewModel::changeSite(Done done)
{
    // Everything tied to the site is reset on the GUI thread at once; only the revocation and
    // deletion run in the background.
    m_defaults->remove(configurationKey);
    auto previous = std::exchange(m_account, nullptr);
    m_current->setSession(nullptr);
    setSiteURL(std::nullopt);
    setModels(std::nullopt);
    setModelsError(std::nullopt);
    setErrorMessage(std::nullopt);
    setStep({ Step::Kind::needsSite, "" });
    // The old site's session is revoked there, then forgotten; its tokens
    // are never sent anywhere else.
    offThread(
        [previous, secrets = m_secrets](std::stop_token token) {
            // With no account, the stored session is deleted directly, whichever site it belongs
            // to.
            if (previous)
                previous->signOut(token);
            else if (secrets) {
                try {
                    secrets->remove(AccountSession::secretName);
                } catch (const SecretStoreError&) {
                }
            }
            // A placeholder value, since offThread needs a result; done runs whether or not
            // signOut threw, except on cancellation.
            return true;
        },
        [done = std::move(done)](std::optional<bool>, std::exception_ptr) {
            if (done)
                done();
        });
}

void AccountViewModel::signOut(Done done)
{
    // The step after sign-out depends on whether a site is still configured: needsEmail with one,
    // needsSite without.
    auto finish = [this, done = std::move(done)](std::optional<bool>, std::exception_ptr) {
        setModels(std::nullopt);
        setModelsError(std::nullopt);
        setBalance(std::nullopt);
        setErrorMessage(std::nullopt);
        setStep({ m_account ? Step::Kind::needsEmail : Step::Kind::needsSite, "" });
        if (done)
            done();
    };
    // With no account, nothing is revoked and the reset runs synchronously.
    if (!m_account)
        return finish(std::nullopt, nullptr);
    offThread(
        [account = m_account](std::stop_token token) {
            account->signOut(token);
            return true;
        },
        std::move(finish));
}

void AccountViewModel::loadModels(Done done)
{
    // Needs both a site with a token provider and the signedIn step; otherwise done is called at
    // once and nothing loads.
    auto account = access();
    if (!account || m_step.kind != Step::Kind::signedIn) {
        if (done)
            done();
        return;
    }
    setLoadingModels(true);
    setModelsError(std::nullopt);
    offThread(
        [access = ServiceAccess { account->siteURL, account->accessToken, m_urlSession }](std::stop_token token) {
            return ZephraModels::fetch(access, HTTPCallMonitor::post, token);
        },
        [this, done = std::move(done)](std::optional<ZephraModelList> list, std::exception_ptr failure) {
            // A failure clears the previous list as well as showing the message.
            if (failure) {
                setModels(std::nullopt);
                setModelsError(describe(failure));
            } else {
                setModels(std::move(list));
            }
            setLoadingModels(false);
            if (done)
                done();
        });
}

void AccountViewModel::loadBalance(Done done)
{
    auto account = access();
    if (!account || m_step.kind != Step::Kind::signedIn) {
        if (done)
            done();
        return;
    }
    offThread(
        [access = ServiceAccess { account->siteURL, account->accessToken, m_urlSession }](std::stop_token token) {
            return ZephraUsage::fetch(access, token);
        },
        [this, done = std::move(done)](std::optional<CreditBalance> balance, std::exception_ptr failure) {
            // A failed balance request keeps the previous balance and shows no error.
            if (!failure)
                setBalance(std::move(balance));
            if (done)
                done();
        });
}

void AccountViewModel::signInFromMenu()
{
    signInWithBrowser(defaultSite, [this] {
        // Models load only after a browser sign-in that ended signed in; readyForAccount then
        // fires whether loading succeeded or not.
        if (m_step.kind != Step::Kind::signedIn)
            return;
        prepareServiceAccount();
    });
}

void AccountViewModel::prepareServiceAccount()
{
    loadModels([this] { emit readyForAccount(); });
}

void AccountViewModel::signOutFromMenu()
{
    // The signal fires after the reset in signOut's completion, so listeners see the signed-out
    // step.
    signOut([this] { emit signedOutFromMenu(); });
}

// MARK: - Observed values

QString AccountViewModel::stepName() const
{
    switch (m_step.kind) {
    case Step::Kind::needsSite:
        return "needsSite";
    case Step::Kind::needsEmail:
        return "needsEmail";
    case Step::Kind::needsCode:
        return "needsCode";
    case Step::Kind::signedIn:
        return "signedIn";
    }
    // Reached only for a value outside the listed kinds, which yields an empty name.
    return {};
}

QVariantMap AccountViewModel::balanceMap() const
{
    if (!m_balance)
        return {};
    // An empty map means no balance. renewsOn becomes a null QVariant when absent, and the two
    // derived values are computed here on each call.
    return { { "used", QVariant::fromValue<qint64>(m_balance->used) },
        { "limit", QVariant::fromValue<qint64>(m_balance->limit) },
        { "available", QVariant::fromValue<qint64>(m_balance->available) },
        { "renewsOn", m_balance->renewsOn ? QString::fromStdString(*m_balance->renewsOn) : QVariant() },
        { "unlimited", m_balance->unlimited }, { "fractionLeft", m_balance->fractionLeft() },
        { "isLow", m_balance->isLow() } };
}

void AccountViewModel::setStep(Step step)
{
    // Each setter emits its signal only when assignChanged reports a change, so setting an equal
    // value emits nothing.
    if (assignChanged(m_step, std::move(step)))
        emit stepChanged();
}

void AccountViewModel::setBusy(bool busy)
{
    if (assignChanged(m_isBusy, busy))
        emit isBusyChanged();
}

void AccountViewModel::setErrorMessage(std::optional<std::string> message)
{
    if (assignChanged(m_errorMessage, std::move(message)))
        emit errorMessageChanged();
}

void AccountViewModel::setSiteURL(std::optional<URL> url)
{
    if (assignChanged(m_siteURL, std::move(url)))
        emit siteURLChanged();
}

void AccountViewModel::setModels(std::optional<ZephraModelList> models)
{
    if (assignChanged(m_models, std::move(models)))
        emit modelsChanged();
}

void AccountViewModel::setModelsError(std::optional<std::string> message)
{
    if (assignChanged(m_modelsError, std::move(message)))
        emit modelsErrorChanged();
}

void AccountViewModel::setLoadingModels(bool loading)
{
    if (assignChanged(m_isLoadingModels, loading))
        emit isLoadingModelsChanged();
}

void AccountViewModel::setBalance(std::optional<CreditBalance> balance)
{
    if (assignChanged(m_balance, std::move(balance)))
        emit balanceChanged();
}

} // namespace zephra
