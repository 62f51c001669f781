/*
 * Holds the permission-mode menu as a table built once on first use. Lookups search it in order:
 * by mode, with a fixed entry outside the menu as the fallback, or by key, with none as the
 * fallback.
 */
#include "ZephraAppKit/Session/PermissionModeOption.h"

namespace zephra {

const std::vector<PermissionModeOption>& PermissionModeOption::menu()
{
    // Keys run "1" to "5" in menu order.
    static const std::vector<PermissionModeOption> entries {
        { PermissionMode::autoMode, "Auto", "A Tessaly decide as permissões", "sparkles", "1" },
        { PermissionMode::defaultMode, "Manual", "Sempre pergunta antes de mudar", "hand.raised", "2" },
        { PermissionMode::acceptEdits, "Accept edits", "Aceita edições de arquivo automaticamente", "pencil", "3" },
        { PermissionMode::plan, "Plan", "Cria um plano antes de mudar", "map", "4" },
        { PermissionMode::bypassPermissions, "Bypass permissions", "Aceita todas as permissões",
            "exclamationmark.triangle", "5" },
    };
    return entries;
}

const PermissionModeOption& PermissionModeOption::option(PermissionMode mode)
{
    static const PermissionModeOption dontAsk {
        PermissionMode::dontAsk, "Não perguntar", "Nega o que não está pré-aprovado", "nosign", "0"
    };
    for (const auto& entry : menu()) {
        if (entry.mode == mode)
            return entry;
    }
    // Every mode missing from the menu, not only `dontAsk`, gets this entry.
    return dontAsk;
}

// Returns a copy; the comparison is exact, so an empty key or one of two characters matches no
// entry.
std::optional<PermissionModeOption> PermissionModeOption::option(std::string_view key)
{
    for (const auto& entry : menu()) {
        if (entry.key == key)
            return entry;
    }
    return std::nullopt;
}

} // namespace zephra
