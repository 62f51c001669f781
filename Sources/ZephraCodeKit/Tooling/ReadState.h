#pragma once

namespace zephra {

enum class ReadState {
    partial, // only a window of the file was returned
    full,
};

} // namespace zephra
