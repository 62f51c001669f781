#include "ZephraCodeKit/Sessions/SessionManagementError.h"

namespace zephra {

namespace {

const char* description(SessionManagementError::Kind kind)
{
    switch (kind) {
    case SessionManagementError::Kind::emptyTitle:
        return "O título não pode ficar vazio.";
    case SessionManagementError::Kind::invalidID:
        return "Essa não é uma sessão válida.";
    }
    return "";
}

}

SessionManagementError::SessionManagementError(Kind kind)
    : std::runtime_error(description(kind))
    , m_kind(kind)
{
}

} // namespace zephra
