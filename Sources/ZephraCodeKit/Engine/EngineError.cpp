#include "ZephraCodeKit/Engine/EngineError.h"

namespace zephra {

EngineError::EngineError(Kind kind)
    : std::runtime_error("Esta sessão foi encerrada.")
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
