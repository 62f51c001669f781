#pragma once

#include "ZephraCodeKit/Processes/BackgroundJobs.h"

#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The texts and flags of one background command in the session's list.
struct BackgroundJobRow {
    std::string id;
    std::string title; // the description, else the command's first line, shortened
    std::string command; // on one line, shortened
    std::string statusText;
    bool canStop = false; // only while it runs
    bool isFailure = false; // ended with a non-zero code

    BackgroundJobRow() = default;
    explicit BackgroundJobRow(const BackgroundJobs::Info& job);

    // The header's text: "2 rodando", "1 terminou", "3 terminaram"; none for
    // no jobs.
    static std::optional<std::string> summary(const std::vector<BackgroundJobs::Info>& jobs);

    bool operator==(const BackgroundJobRow&) const = default;
};

} // namespace zephra
