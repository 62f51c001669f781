#pragma once

#include "ZephraAppKit/Session/DictationModel.h"

#include <QJSValue>

namespace zephra {

// The composer's own dictation model for QML: the system's recogniser in
// Brazilian Portuguese, with the operations the composer and its
// microphone call. `update` is a JavaScript function taking the new text.
class ComposerDictation : public DictationModel {
    Q_OBJECT

public:
    explicit ComposerDictation(QObject* parent = nullptr);

    Q_INVOKABLE void toggleAppending(const QString& text, const QJSValue& update);
    Q_INVOKABLE void stopListening() { stop(); }
    Q_INVOKABLE bool stopListeningOnReturn() { return stopOnReturn(); }
    Q_INVOKABLE void noticeTextEdit(const QString& text) { noticeEdit(text.toStdString()); }
};

} // namespace zephra
