/*
 * Checks a signed update feed and installs a newer archive, one check at a time, on a task scope
 * limited to a single task. `checkForUpdates` starts `check` on that scope and reports each step
 * back through `setStatus` via `postQueued`. `statusText` maps the current status to the message
 * shown. `check` validates the public key, fetches and parses the feed, then downloads, verifies
 * and writes the archive before handing it to `install`.
 */
#include "ZephraAppKit/App/UpdateController.h"

#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Ed25519.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"

#include <stdexcept>

namespace zephra {

namespace {

// The real fetch: https only, no redirects, a 200 body of at most `limit`
// bytes.
std::string fetchOverHTTPS(const URL& address, std::size_t limit, std::stop_token token)
{
    if (address.scheme() != "https")
        throw std::runtime_error("o endereço de atualização não é https");
    HTTPRequest request(address);
    request.followRedirects = false;
    auto response = HTTPClient::shared()->send(request, token);
    if (response->status() != 200)
        throw std::runtime_error("o servidor de atualizações respondeu " + std::to_string(response->status()));
    // Asking for one byte past the limit reveals an over-long body: with a limit of 10, an 11-byte
    // read fails.
    std::string body = response->readAll(limit + 1);
    if (body.size() > limit)
        throw std::runtime_error("a resposta do servidor de atualizações é grande demais");
    return body;
}

} // namespace

UpdateController::UpdateController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_scope(std::make_unique<TaskScope>(TaskScope::Options { .limit = 1 }))
{
    if (!m_dependencies.fetch)
        m_dependencies.fetch = fetchOverHTTPS;
}

UpdateController::~UpdateController()
{
    // Released first in the body, while the dependencies and status the task touches still exist.
    m_scope.reset();
}

QString UpdateController::statusText() const
{
    switch (m_status) {
    case Status::idle:
        return {};
    case Status::checking:
        return QStringLiteral("Procurando atualizações…");
    case Status::upToDate:
        return QStringLiteral("A Tessaly está atualizada.");
    case Status::downloading:
        return QStringLiteral("Baixando a atualização…");
    case Status::installed:
        return QStringLiteral("Atualização pronta: ela vale na próxima abertura.");
    case Status::failed:
        return QString::fromStdString(m_failure);
    }
    return {};
}

void UpdateController::startUpdater()
{
    checkForUpdates();
}

void UpdateController::checkForUpdates()
{
    // A check already running absorbs repeated requests.
    if (busy())
        return;
    setStatus(Status::checking);
    // The dependencies are copied into the task, so it never reads the controller's copy.
    m_scope->spawn([this, dependencies = m_dependencies](std::stop_token token) {
        auto progress = [this](Status status) { postQueued(this, [this, status] { setStatus(status); }); };
        Outcome outcome = check(dependencies, token, progress);
        // A stopped task posts nothing, so a cancelled check leaves no final status.
        if (token.stop_requested())
            return;
        postQueued(this, [this, outcome] { setStatus(outcome.status, outcome.failure); });
    });
}

void UpdateController::setStatus(Status status, std::string failure)
{
    // Unchanged status and message emit nothing.
    if (status == m_status && failure == m_failure)
        return;
    m_status = status;
    m_failure = std::move(failure);
    emit statusChanged();
}

UpdateController::Outcome UpdateController::check(const Dependencies& dependencies, std::stop_token token,
    const std::function<void(Status)>& progress)
{
    auto failed = [](std::string why) { return Outcome { Status::failed, "Não deu para atualizar: " + why + "." }; };
    // The key is checked before anything is fetched: without a usable key
    // nothing downloaded could ever be trusted.
    auto key = base64::decode(text::trimmingWhitespaceAndNewlines(dependencies.publicKey));
    if (!key || key->size() != Ed25519::publicKeySize)
        return failed("a chave pública desta versão é inválida");
    try {
        // `check` can be called with dependencies that lack a fetcher, so the default applies here
        // as well.
        auto fetch = dependencies.fetch ? dependencies.fetch : fetchOverHTTPS;
        auto release = UpdateFeed::parse(fetch(dependencies.feed, UpdateFeed::maxFeedBytes, token));
        if (!release)
            return failed("o feed de atualizações é inválido");
        if (!UpdateFeed::isNewer(release->version, dependencies.currentVersion))
            return { Status::upToDate, {} };
        if (progress)
            progress(Status::downloading);
        // The announced length is the download's limit; a shorter body is caught by the size check
        // below.
        std::string archive = fetch(release->archive, release->length, token);
        if (archive.size() != release->length)
            return failed("o arquivo baixado não tem o tamanho anunciado");
        if (!Ed25519::verify(*key, archive, release->signature))
            return failed("a assinatura da atualização não confere; nada foi instalado");
        // Only signed bytes reach the disk and the installer.
        std::filesystem::create_directories(dependencies.downloads);
        // Version "1.4.2" gives "zephra-one-1.4.2.update", written readable by this user only.
        auto path = dependencies.downloads / ("zephra-one-" + release->version + ".update");
        writeFileAtomically(path, archive, 0600);
        if (dependencies.install)
            dependencies.install(path, *release);
        return { Status::installed, {} };
    } catch (const CancellationError&) {
        // A stop during a fetch ends quietly as idle, not as a failure.
        return { Status::idle, {} };
    } catch (const std::exception& error) {
        return failed(error.what());
    }
}

} // namespace zephra
