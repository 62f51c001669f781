#pragma once

#include "ZephraAppKit/Account/ModelPickerList.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <vector>

namespace zephra {

class AccountViewModel;
class AppModel;

// What one composer's model picker offers: the entries of the provider in
// use (the built-in catalogue, or the service's list for the signed-in
// account) as `ModelPickerRows`, the chip's label, and the check that a
// chosen id is one the picker offered. The provider comes from the app
// model's stored settings; fixtures and tests name it (and the service's list)
// directly. Lives on the GUI thread; every input change derives the rows anew.
class ModelPickerFeed : public QObject {
    Q_OBJECT
    // The app model; anything else (a view fixture's plain object) counts as none.
    Q_PROPERTY(QVariant appModel READ appModelValue WRITE setAppModelValue NOTIFY appModelChanged)
    Q_PROPERTY(QObject* account READ accountObject WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString provider READ providerText WRITE setProviderText NOTIFY inputChanged)
    Q_PROPERTY(QVariant serviceModels READ serviceModels WRITE setServiceModels NOTIFY inputChanged)
    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY inputChanged)
    Q_PROPERTY(QString effort READ effort WRITE setEffort NOTIFY inputChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY rowsChanged)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY rowsChanged)

public:
    explicit ModelPickerFeed(QObject* parent = nullptr);

    QVariant appModelValue() const;
    void setAppModelValue(const QVariant& model);
    void setAppModel(AppModel* model);
    QObject* accountObject() const;
    void setAccount(QObject* account);
    // The provider's raw text ("zephra", "openrouter"…); when empty the app
    // model's stored settings name it.
    QString providerText() const { return m_providerText; }
    void setProviderText(const QString& text);
    // The service's model list as the service sends it (its text, or the
    // parsed object); read only while no account is set (fixtures, tests).
    QVariant serviceModels() const { return m_serviceModels; }
    void setServiceModels(const QVariant& list);
    QString current() const { return m_current; }
    void setCurrent(const QString& id);
    QString effort() const { return m_effort; }
    void setEffort(const QString& level);

    // The featured entries, then each further section's title row and
    // entries (see ModelPickerRows).
    QVariantList rows() const { return m_rows; }
    QString chipLabel() const { return m_chipLabel; }
    bool hasEntries() const { return !m_entries.empty(); }
    const std::vector<ModelPickerEntry>& entries() const { return m_entries; }
    std::optional<CLIProvider> provider() const { return m_provider; }

    // Whether the id is one of the entries offered: a choice that is not
    // (a stale list, a model the service dropped) is never sent on.
    Q_INVOKABLE bool offers(const QString& id) const;
    // Reads the stored provider again and derives the rows.
    Q_INVOKABLE void refresh();
    // The chip's task on coming on screen: the service's list is asked for
    // when the service is the provider and the account has none yet. Asked
    // before the account is there or signed in (the window and the keyring
    // restore finish in either order), the list is asked for once it is.
    Q_INVOKABLE void loadModelsIfNeeded();

signals:
    void appModelChanged();
    void accountChanged();
    void inputChanged();
    void rowsChanged();

private:
    std::optional<ZephraModelList> serverList() const;
    void derive();
    void loadWanted();

    QPointer<AppModel> m_appModel;
    QPointer<AccountViewModel> m_account;
    QString m_providerText;
    QVariant m_serviceModels;
    bool m_wantsModels = false;
    QString m_current;
    QString m_effort;

    std::optional<CLIProvider> m_provider;
    std::vector<ModelPickerEntry> m_entries;
    QVariantList m_rows;
    QString m_chipLabel;
};

} // namespace zephra
