/*
 * Checks that each engine error's what() returns the exact user-facing text, for the engine's
 * shut-down error and the checkpoint rewind error when the conversation cannot be restored.
 */
#include "ZephraCodeKit/Engine/EngineError.h"

#include <gtest/gtest.h>

namespace zephra {

TEST(EngineErrors, DescriptionsAreTheUsersTexts)
{
    EXPECT_STREQ(EngineError(EngineError::Kind::shutDown).what(), "Esta sessão foi encerrada.");
    EXPECT_STREQ(CheckpointRewindError(CheckpointRewindError::Kind::conversationUnavailable).what(),
                 "Não dá para voltar a conversa a esse ponto (ela foi resumida ou é de uma versão antiga). "
                 "Só os arquivos podem ser restaurados.");
}

} // namespace zephra
