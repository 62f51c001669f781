#pragma once

#include <string>

namespace zephra {

// One row of the composer's suggestion list.
struct ComposerSuggestion {
    // What choosing the row writes: a project-relative path, or a command
    // name without its "/".
    struct Insertion {
        enum class Kind { file, command };
        Kind kind = Kind::file;
        std::string value;

        static Insertion file(std::string path) { return { Kind::file, std::move(path) }; }
        static Insertion command(std::string name) { return { Kind::command, std::move(name) }; }
        bool operator==(const Insertion&) const = default;
    };

    std::string title;
    std::string subtitle;
    Insertion insertion;

    // "file:" + path, or "command:" + name.
    std::string id() const;
    bool operator==(const ComposerSuggestion&) const = default;
};

} // namespace zephra
