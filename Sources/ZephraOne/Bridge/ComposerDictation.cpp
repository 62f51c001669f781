/*
 * Adapts the dictation model for QML: the recogniser is the system speech engine with "pt_BR", and
 * each call's JavaScript update function is wrapped into the model's C++ callback.
 */
#include "ZephraOne/Bridge/ComposerDictation.h"

#include "ZephraAppKit/Session/SystemSpeechEngine.h"

namespace zephra {

ComposerDictation::ComposerDictation(QObject* parent)
    : DictationModel(std::make_shared<SystemSpeechEngine>(), "pt_BR", parent)
{
}

namespace {

DictationModel::Update callingBack(const QJSValue& update)
{
    // mutable because QJSValue::call is not const. When `update` is not callable, for example
    // undefined, every text update is dropped without error.
    return [update](const std::string& written) mutable {
        if (update.isCallable())
            update.call({ QJSValue(QString::fromStdString(written)) });
    };
}

} // namespace

void ComposerDictation::toggleAppending(const QString& text, const QJSValue& update)
{
    toggle(text.toStdString(), callingBack(update));
}

void ComposerDictation::startAppending(const QString& text, const QJSValue& update)
{
    start(text.toStdString(), callingBack(update));
}

} // namespace zephra
