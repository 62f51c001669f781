#pragma once

#include <filesystem>

namespace zephra {

// The user's private temporary folder (mode 0700, owned by the user):
// "$XDG_RUNTIME_DIR/zephra" when that runtime folder is usable, else
// "/tmp/zephra-<uid>". Made again when it has gone. Files that other users
// must not read or replace (saved outputs, job logs) live here, never in the
// shared /tmp. Throws std::system_error when no such folder can be had.
std::filesystem::path userTemporaryFolder();

} // namespace zephra
