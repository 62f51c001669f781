#pragma once

// The two texts of the consent switch for error reporting.
namespace zephra::VigilText {

inline constexpr const char* toggleTitle = "Enviar relatórios de erro";
inline constexpr const char* toggleCaption = "Quando o app trava ou dá erro, enviamos o erro e as últimas linhas de "
                                             "registro, sem senhas nem tokens. Ajuda a corrigir rápido.";

} // namespace zephra::VigilText
