/*
 * Builds the model picker's menu rows and chip label from four inputs: the provider, the service's
 * model list, the current model id and the reasoning effort. Input setters emit `inputChanged`,
 * which is wired to `derive`. `refresh` resolves the provider, from explicit text or else from the
 * stored settings, before deriving. Models from the account are loaded lazily:
 * `loadModelsIfNeeded` records the wish and `loadWanted` acts on it once the account is signed in.
 * `rowsChanged` fires only when the rows or the label actually change.
 */
#include "ZephraAppKit/Account/ModelPickerFeed.h"

#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/Account/ModelPickerRows.h"
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/Support/ObservedValue.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace zephra {

ModelPickerFeed::ModelPickerFeed(QObject* parent)
    : QObject(parent)
{
    // Each input setter ends in `derive` through this connection.
    connect(this, &ModelPickerFeed::inputChanged, this, &ModelPickerFeed::derive);
}

QVariant ModelPickerFeed::appModelValue() const { return QVariant::fromValue(static_cast<QObject*>(m_appModel.data())); }

void ModelPickerFeed::setAppModelValue(const QVariant& model)
{
    // A value that is not an `AppModel` becomes null, which detaches the old model.
    setAppModel(model.canConvert<QObject*>() ? qobject_cast<AppModel*>(model.value<QObject*>()) : nullptr);
}

void ModelPickerFeed::setAppModel(AppModel* appModel)
{
    if (appModel == m_appModel)
        return;
    // Drops every connection from the old model to this feed before the new one is wired.
    if (m_appModel)
        disconnect(m_appModel, nullptr, this, nullptr);
    m_appModel = appModel;
    // A provider change in the settings always ends in a new session or a
    // pending apply; both are the moments to read the stored choice again.
    if (appModel) {
        connect(appModel, &AppModel::sessionChanged, this, &ModelPickerFeed::refresh);
        connect(appModel, &AppModel::settingsApplyPendingChanged, this, &ModelPickerFeed::refresh);
    }
    emit appModelChanged();
    refresh();
}

QObject* ModelPickerFeed::accountObject() const { return m_account; }

void ModelPickerFeed::setAccount(QObject* account)
{
    auto* model = qobject_cast<AccountViewModel*>(account);
    if (model == m_account)
        return;
    if (m_account)
        disconnect(m_account, nullptr, this, nullptr);
    m_account = model;
    if (model) {
        connect(model, &AccountViewModel::modelsChanged, this, &ModelPickerFeed::derive);
        // A step change, such as finishing sign-in, lets a load that was waiting go ahead.
        connect(model, &AccountViewModel::stepChanged, this, &ModelPickerFeed::loadWanted);
    }
    emit accountChanged();
    derive();
    loadWanted();
}

void ModelPickerFeed::setProviderText(const QString& text)
{
    if (text == m_providerText)
        return;
    m_providerText = text;
    refresh();
    emit inputChanged();
}

void ModelPickerFeed::setServiceModels(const QVariant& list)
{
    if (assignChanged(m_serviceModels, list))
        emit inputChanged();
}

void ModelPickerFeed::setCurrent(const QString& id)
{
    if (assignChanged(m_current, id))
        emit inputChanged();
}

void ModelPickerFeed::setEffort(const QString& level)
{
    if (assignChanged(m_effort, level))
        emit inputChanged();
}

bool ModelPickerFeed::offers(const QString& id) const
{
    auto wanted = id.toStdString();
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry.id == wanted; });
}

void ModelPickerFeed::refresh()
{
    // Provider text set by the view takes precedence; otherwise the stored settings are read again
    // on each refresh.
    if (!m_providerText.isEmpty())
        m_provider = cliProviderFromText(m_providerText.toStdString());
    else if (m_appModel && m_appModel->settingsStore())
        m_provider = m_appModel->settingsStore()->load().provider;
    else
        m_provider = std::nullopt;
    derive();
}

void ModelPickerFeed::loadModelsIfNeeded()
{
    refresh();
    // The wish is set only for the zephra provider and is cleared for any other.
    m_wantsModels = m_provider == CLIProvider::zephra;
    loadWanted();
}

void ModelPickerFeed::loadWanted()
{
    // The wish survives until an account is attached and signed in. It is then used up once,
    // whether or not a load is started.
    if (!m_wantsModels || !m_account || !m_account->isSignedIn())
        return;
    m_wantsModels = false;
    // Nothing is requested when a list is already there or already loading.
    if (m_provider == CLIProvider::zephra && !m_account->models() && !m_account->isLoadingModels())
        m_account->loadModels();
}

std::optional<ZephraModelList> ModelPickerFeed::serverList() const
{
    // An attached account's list wins, and the raw `serviceModels` value is then ignored.
    if (m_account)
        return m_account->models();
    QByteArray body;
    // A string is taken as JSON text, while a map is re-encoded as compact JSON. Any other value
    // leaves the body empty, which means no list.
    if (m_serviceModels.typeId() == QMetaType::QString)
        body = m_serviceModels.toString().toUtf8();
    else if (m_serviceModels.canConvert<QVariantMap>() && !m_serviceModels.isNull())
        body = QJsonDocument(QJsonObject::fromVariantMap(m_serviceModels.toMap())).toJson(QJsonDocument::Compact);
    if (body.isEmpty())
        return std::nullopt;
    try {
        return ZephraModels::decode(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const std::exception&) {
        return std::nullopt; // a fixture's broken list shows as no list
    }
}

void ModelPickerFeed::derive()
{
    // With no provider resolved, the entries and the menu are empty.
    m_entries = m_provider ? ModelPickerList::entries(*m_provider, serverList()) : std::vector<ModelPickerEntry> {};
    auto current = m_current.toStdString();
    auto rows = ModelPickerRows::menu(ModelPickerList::menu(m_entries, current), current);
    auto label = QString::fromStdString(
        ModelPickerList::chipLabel(m_entries, current, reasoningEffortFromText(m_effort.toStdString())));
    // Unchanged rows and label emit nothing, so repeated derives from several inputs stay silent.
    if (rows == m_rows && label == m_chipLabel)
        return;
    m_rows = std::move(rows);
    m_chipLabel = std::move(label);
    emit rowsChanged();
}

} // namespace zephra
