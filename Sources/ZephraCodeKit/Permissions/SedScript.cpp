#include "ZephraCodeKit/Permissions/SedScript.h"

#include <string_view>

namespace zephra {

namespace {

class ScriptReader {
public:
    explicit ScriptReader(std::string_view script)
        : m_s(script)
    {
    }

    bool safe()
    {
        while (true) {
            skip(" \t\n;{}");
            if (m_p >= m_s.size())
                return true;
            if (peek() == '#') {
                toLineEnd();
                continue;
            }
            if (!address())
                return false;
            skip(" \t");
            if (peek() == ',') {
                ++m_p;
                skip(" \t");
                if ((peek() == '+' || peek() == '~'))
                    ++m_p;
                if (!address())
                    return false;
                skip(" \t");
            }
            if (peek() == '!') {
                ++m_p;
                skip(" \t");
            }
            if (!command())
                return false;
        }
    }

private:
    char peek() const { return m_p < m_s.size() ? m_s[m_p] : '\0'; }

    void skip(std::string_view characters)
    {
        while (m_p < m_s.size() && characters.find(m_s[m_p]) != std::string_view::npos)
            ++m_p;
    }

    void toLineEnd()
    {
        while (m_p < m_s.size() && m_s[m_p] != '\n')
            ++m_p;
    }

    // Up to the next unescaped `delimiter`; false when there is none.
    bool delimited(char delimiter)
    {
        while (m_p < m_s.size()) {
            char c = m_s[m_p];
            if (c == '\\') {
                m_p += 2;
                continue;
            }
            if (c == '\n')
                return false;
            ++m_p;
            if (c == delimiter)
                return true;
        }
        return false;
    }

    bool address()
    {
        char c = peek();
        if (c >= '0' && c <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_p;
            if (peek() == '~') {
                ++m_p;
                while (peek() >= '0' && peek() <= '9')
                    ++m_p;
            }
            return true;
        }
        if (c == '$') {
            ++m_p;
            return true;
        }
        if (c == '/') {
            ++m_p;
            if (!delimited('/'))
                return false;
            skip("IM");
            return true;
        }
        return true; // no address
    }

    // GNU sed ends a label at ";" as well as at a line end, so the commands
    // after ":a;" or "b a;" run.
    void label()
    {
        while (m_p < m_s.size() && m_s[m_p] != '\n' && m_s[m_p] != ';' && m_s[m_p] != '}')
            ++m_p;
    }

    bool command()
    {
        if (m_p >= m_s.size())
            return true;
        // A NUL byte is no command: the default case refuses it, so the
        // reader always moves on or stops.
        char c = m_s[m_p];
        ++m_p;
        switch (c) {
        case 'd': case 'D': case 'p': case 'P': case 'n': case 'N': case 'g': case 'G': case 'h': case 'H':
        case 'x': case '=': case 'z': case '}':
            return true;
        case 'q': case 'Q': case 'l': case 'L':
            skip(" \t");
            while (peek() >= '0' && peek() <= '9')
                ++m_p;
            return true;
        case 'a': case 'i': case 'c':
            // Text to insert: nothing runs.
            toLineEnd();
            return true;
        case ':': case 'b': case 't': case 'T':
            label();
            return true;
        case 'y': {
            char delimiter = peek();
            if (delimiter == '\0' || delimiter == '\n' || delimiter == '\\')
                return false;
            ++m_p;
            return delimited(delimiter) && delimited(delimiter);
        }
        case 's': {
            char delimiter = peek();
            if (delimiter == '\0' || delimiter == '\n' || delimiter == '\\')
                return false;
            ++m_p;
            if (!delimited(delimiter) || !delimited(delimiter))
                return false;
            while (m_p < m_s.size()) {
                char flag = m_s[m_p];
                if (flag == ';' || flag == '\n' || flag == '}')
                    break;
                if (std::string_view("gpiImM0123456789 \t").find(flag) == std::string_view::npos)
                    return false; // "e" runs the pattern space, "w" writes a file
                ++m_p;
            }
            return true;
        }
        default:
            return false; // "e", "w", "W", "r", "R", "F", "v" and the unknown
        }
    }

    std::string_view m_s;
    std::size_t m_p = 0;
};

} // namespace

bool SedScript::isSafe(std::string_view script)
{
    return ScriptReader(script).safe();
}

std::optional<std::vector<ShellCommand::Word>> SedScript::editedFiles(const std::vector<ShellCommand::Word>& arguments)
{
    std::vector<std::string> scripts;
    std::vector<ShellCommand::Word> files;
    bool scriptFromOption = false;
    bool onlyOperands = false;
    std::vector<ShellCommand::Word> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& word = arguments[i];
        const auto& text = word.text;
        if (onlyOperands || !text.starts_with('-') || text == "-") {
            operands.push_back(word);
            continue;
        }
        if (word.expands)
            return std::nullopt;
        if (text == "--") {
            onlyOperands = true;
            continue;
        }
        if (text.starts_with("--")) {
            if (text == "--expression" || text.starts_with("--expression=")) {
                scriptFromOption = true;
                if (text == "--expression") {
                    if (++i >= arguments.size() || arguments[i].expands)
                        return std::nullopt;
                    scripts.push_back(arguments[i].text);
                } else {
                    scripts.push_back(text.substr(13));
                }
                continue;
            }
            if (text.starts_with("--in-place=") && text.find('/') != std::string::npos)
                return std::nullopt;
            if (text == "--line-length") {
                ++i;
                continue;
            }
            static constexpr std::string_view harmless[] = { "--in-place", "--quiet", "--silent", "--regexp-extended",
                "--separate", "--null-data", "--zero-terminated", "--unbuffered", "--posix", "--sandbox", "--debug",
                "--line-length=" };
            bool known = false;
            for (auto option : harmless) {
                if (text == option || (option.ends_with('=') ? text.starts_with(option) : text.starts_with(std::string(option) + "=")))
                    known = true;
            }
            if (!known)
                return std::nullopt; // "--file" and anything we do not know
            continue;
        }
        for (std::size_t k = 1; k < text.size(); ++k) {
            char c = text[k];
            if (c == 'e') {
                scriptFromOption = true;
                if (k + 1 < text.size()) {
                    scripts.push_back(text.substr(k + 1));
                } else {
                    if (++i >= arguments.size() || arguments[i].expands)
                        return std::nullopt;
                    scripts.push_back(arguments[i].text);
                }
                break;
            }
            if (c == 'i') {
                // The rest is the backup suffix; with a "/" it names a
                // folder of its own, which may lie anywhere.
                if (text.find('/', k + 1) != std::string::npos)
                    return std::nullopt;
                break;
            }
            if (c == 'l') {
                if (k + 1 == text.size())
                    ++i;
                break;
            }
            if (std::string_view("nErsuz").find(c) == std::string_view::npos)
                return std::nullopt; // "-f" reads the script from a file
        }
    }
    if (!scriptFromOption) {
        if (operands.empty() || operands.front().expands)
            return std::nullopt;
        scripts.push_back(operands.front().text);
        operands.erase(operands.begin());
    }
    for (const auto& script : scripts) {
        if (!isSafe(script))
            return std::nullopt;
    }
    return operands;
}

} // namespace zephra
