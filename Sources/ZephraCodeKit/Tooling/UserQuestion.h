#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// One question put to the user: a multiple-choice question of the question
// tool, or a field of the form tool. The host's question and form cards show
// it; the phone mirror copies it.
struct UserQuestion {
    struct Option {
        std::string label;
        std::string description; // "" when none
        bool operator==(const Option&) const = default;
    };
    enum class Kind { choice, text, longText };

    std::string question; // for a form field, its label
    std::string header;   // "" for form fields
    std::vector<Option> options;
    bool multiSelect = false;
    Kind kind = Kind::choice;
    std::string placeholder;
    bool required = true;
    bool form = false;

    bool operator==(const UserQuestion&) const = default;
};

// The answers, keyed by the position of each question in the list asked, so
// two questions with the same text keep their own answers.
using UserAnswers = std::map<std::size_t, std::string>;

// Supplied by the host: shows the questions and waits, for as long as the
// user takes, until they are answered (the answers), dismissed or the token
// fires (nothing). Callable from any thread.
using AskUserFunction = std::function<std::optional<UserAnswers>(const std::vector<UserQuestion>&, std::stop_token)>;

} // namespace zephra
