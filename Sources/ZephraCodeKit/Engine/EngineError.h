#pragma once

#include <stdexcept>

namespace zephra {

// A turn the session cannot run: it was shut down, or another turn of it is
// still running (two turns of one session never interleave).
class EngineError : public std::runtime_error {
public:
    enum class Kind { shutDown, turnRunning };

    explicit EngineError(Kind kind);
    Kind kind() const { return m_kind; }
    bool operator==(const EngineError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// A rewind asked to restore a conversation the checkpoint can no longer place.
class CheckpointRewindError : public std::runtime_error {
public:
    enum class Kind { conversationUnavailable };

    explicit CheckpointRewindError(Kind kind);
    Kind kind() const { return m_kind; }
    bool operator==(const CheckpointRewindError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace zephra
