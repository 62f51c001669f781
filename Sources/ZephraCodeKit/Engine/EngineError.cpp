/*
 * Builds each engine error from its kind and a fixed Portuguese message. The kind is kept beside
 * the text, so callers compare errors by kind rather than by wording.
 */
#include "ZephraCodeKit/Engine/EngineError.h"

namespace zephra {

namespace {

const char* engineErrorText(EngineError::Kind kind)
{
    switch (kind) {
    case EngineError::Kind::shutDown:
        return "Esta sessão foi encerrada.";
    case EngineError::Kind::turnRunning:
        return "Esta sessão ainda está respondendo à mensagem anterior. Espere ela terminar.";
    }
    // This is reached only for a value outside the enumeration.
    return "";
}

} // namespace

EngineError::EngineError(Kind kind)
    : std::runtime_error(engineErrorText(kind))
    , m_kind(kind)
{
}

CheckpointRewindError::CheckpointRewindError(Kind kind)
    : std::runtime_error("Não dá para voltar a conversa a esse ponto (ela foi resumida ou é de uma versão antiga). "
                         "Só os arquivos podem ser restaurados.")
    , m_kind(kind)
{
}

} // namespace zephra
