#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Finds the lines of a file that hold a match of an ICU regular expression,
// each line (split at LF, lossily decoded) searched on its own. Results are
// those of running the expression on every line; literal texts that every
// match must contain let whole stretches of the file be skipped with a byte
// search first.
class GrepMatcher {
public:
    // Per-thread working state; the matcher itself may be shared by threads.
    class Scratch;
    struct ScratchDeleter {
        void operator()(Scratch* scratch) const;
    };
    using ScratchPointer = std::unique_ptr<Scratch, ScratchDeleter>;

    // Throws RegexError when the pattern does not compile.
    GrepMatcher(std::string_view pattern, bool caseInsensitive);
    ~GrepMatcher();
    GrepMatcher(const GrepMatcher&) = delete;
    GrepMatcher& operator=(const GrepMatcher&) = delete;

    // A search with this scratch gives up (finding nothing more) once `stop`
    // is triggered, even inside one long match.
    ScratchPointer makeScratch(std::stop_token stop = {}) const;

    // Receives a matching line's number (from 1; only counted when asked
    // for) and raw bytes; returns false to stop the search.
    using LineVisitor = std::function<bool(std::size_t number, std::string_view line)>;

    // Lines are the text split at every LF, so text ending in LF has a final
    // empty line and empty text has one empty line.
    void forEachMatchingLine(std::string_view text, Scratch& scratch, bool numbered, const LineVisitor& visit) const;

    // The test of one line (raw bytes), without the literal shortcut.
    bool lineMatches(std::string_view line, Scratch& scratch) const;
    // The same test by ICU alone.
    bool regexMatches(std::string_view line, Scratch& scratch) const;

    // Lines this scratch's searches could not decide within the expression
    // limits (see Regex::timeLimitSteps); they count as not matching. After
    // `maxTimeOuts` lines ran out of time, ICU is not asked again with this
    // scratch: the lines that would need it are undecided.
    static std::size_t undecidedLines(const Scratch& scratch);
    static constexpr int maxTimeOuts = 3;

    // The literal texts in use, for tests.
    const std::vector<std::string>& literals() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zephra
