#pragma once

#include "ZephraAppKit/Session/DictationModel.h"

#include <QJSValue>

namespace zephra {

// A view's own dictation model for QML (the composer's, a form card's): the
// system's recogniser in Brazilian Portuguese, with the operations the
// views and their microphones call. `update` is a JavaScript function taking the new text.
class ComposerDictation : public DictationModel {
    Q_OBJECT

public:
    explicit ComposerDictation(QObject* parent = nullptr);

    Q_INVOKABLE void toggleAppending(const QString& text, const QJSValue& update);
    Q_INVOKABLE void startAppending(const QString& text, const QJSValue& update);
    Q_INVOKABLE void stopListening() { stop(); }
    Q_INVOKABLE bool stopListeningOnReturn() { return stopOnReturn(); }
    Q_INVOKABLE void noticeTextEdit(const QString& text) { noticeEdit(text.toStdString()); }
};

} // namespace zephra
