/*
 * Turns an attachment kind into its lowercase name and a refusal reason into the Portuguese
 * sentence shown to the user.
 */
#include "ZephraChat/ChatAttachmentFile.h"

namespace zephra {

std::string_view toText(ChatAttachmentKind kind)
{
    // Only pdf is special-cased; every other kind maps to "text".
    return kind == ChatAttachmentKind::pdf ? "pdf" : "text";
}

std::string_view message(ChatAttachmentRefusal refusal)
{
    switch (refusal) {
    case ChatAttachmentRefusal::tooLarge:
        return "Passa de 20 MB.";
    case ChatAttachmentRefusal::noText:
        return "Não tem texto para ler (um PDF escaneado é só imagem).";
    case ChatAttachmentRefusal::image:
        return "Imagem ainda não: o Chat lê texto e PDF.";
    case ChatAttachmentRefusal::video:
        return "Vídeo ainda não: a edição de vídeo chega numa próxima versão.";
    case ChatAttachmentRefusal::unsupported:
        return "Este tipo de arquivo não dá para ler. O Chat lê texto e PDF.";
    case ChatAttachmentRefusal::unreadable:
        return "Não deu para abrir o arquivo.";
    }
    // Reached only for a value outside the enum's cases; the empty view then shows no message.
    return {};
}

} // namespace zephra
