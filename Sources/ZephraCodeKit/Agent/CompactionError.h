#pragma once

#include <exception>
#include <string>

namespace zephra {

// Why a compaction summary could not be used.
class CompactionError : public std::exception {
public:
    enum class Kind { emptySummary, incompleteSummary };

    explicit CompactionError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override
    {
        return m_kind == Kind::emptySummary ? "the model returned an empty summary"
                                            : "the summary was cut off before it finished";
    }
    std::string description() const { return what(); }
    bool operator==(const CompactionError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace zephra
