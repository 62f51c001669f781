#include "ZephraCodeKit/MCP/MCPAuthProvider.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/Settings/SecretStore.h"

namespace zephra {

std::optional<std::string> MCPAuthProvider::header(const std::stop_token& token)
{
    try {
        return authorizationHeader(token);
    } catch (const SecretStoreError& error) {
        throw MCPError::credentials(error.description());
    }
}

} // namespace zephra
