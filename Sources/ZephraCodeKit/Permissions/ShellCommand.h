#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A conservative reader of bash command lines: what simple commands a line
// runs, judged from its text alone. It never runs a shell; ShellLexer reads
// the quoting, this splits and judges.
class ShellCommand {
public:
    struct Analysis {
        // The simple commands bash may run, in order, trimmed, with wrappers
        // and harmless assignments removed. Commands inside substitutions,
        // "find -exec" and the like are listed too.
        std::vector<std::string> subcommands;
        // True only when the whole line lies inside the grammar the reader
        // follows exactly (see ShellLexer); anything else — substitutions,
        // arithmetic, functions, case, odd here-documents, assignments to
        // variables that change what runs, open quotes — makes it false.
        bool isAnalyzable = true;
        // An output redirection may write a file.
        bool writesViaRedirect = false;
        // Parallel to `subcommands`: the command acts on operands that only
        // exist at run time (xargs, "find -exec … {}") or runs in a folder
        // other than the working one ("env -C"), so what its listed operands
        // name is not known.
        std::vector<bool> operandsFromInput;
        // The line held more nested work than the analysis does for one line
        // (it stays linear in the line's length); what was left is unknown,
        // so the line always asks, whatever the mode.
        bool isTruncated = false;
        // A loop, a function or a trap: a command may run again after
        // commands listed later, so their order tells nothing.
        bool mayRepeat = false;

        bool operator==(const Analysis&) const = default;
    };

    struct Word {
        std::string text; // one pair of enclosing quotes removed
        bool expands = false; // parameter, command or brace expansion, or an escape
        bool globs = false;   // an unquoted glob character
        bool operator==(const Word&) const = default;
    };

    static Analysis analyze(std::string_view command);
    // The words of one simple command, redirections removed (their targets kept
    // as words, except descriptors, here-documents and /dev/null).
    static std::vector<Word> parsedWords(std::string_view command);
    static std::vector<std::string> words(std::string_view command);
    // The files a simple command reads through input redirections.
    static std::vector<Word> inputFiles(std::string_view command);
    static Word parse(std::string_view token);

    // A leading NAME=value that changes nothing but the command's own
    // variables; names through which a program may run other code are not.
    static bool isSafeEnvAssignment(std::string_view token);
    // NAME=value or NAME+=value, as bash recognises an assignment.
    static bool isAssignment(std::string_view token);
};

} // namespace zephra
