#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

namespace zephra {

class PreferencesStore;

// The quick-entry draft: the text typed in the floating panel, kept across
// launches under "quickEntry.draft", and what a submission means. GUI thread only.
class QuickEntry final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString draft READ draftText WRITE setDraftText NOTIFY draftChanged)
public:
    static constexpr const char* draftKey = "quickEntry.draft";

    struct Outcome {
        enum class Case { send, ignored, needsSignIn };
        Case kind = Case::ignored;
        std::string text; // the trimmed text, for send
        bool operator==(const Outcome&) const = default;
    };

    explicit QuickEntry(std::shared_ptr<PreferencesStore> defaults, QObject* parent = nullptr);

    const std::string& draft() const { return m_draft; }
    // Every write is stored, also an unchanged one.
    void setDraft(std::string text);
    // Empties the draft only when it sends.
    Outcome submit(bool signedIn);

    QString draftText() const { return QString::fromStdString(m_draft); }

public slots:
    void setDraftText(const QString& text) { setDraft(text.toStdString()); }

signals:
    void draftChanged();

private:
    std::shared_ptr<PreferencesStore> m_defaults;
    std::string m_draft;
};

} // namespace zephra
