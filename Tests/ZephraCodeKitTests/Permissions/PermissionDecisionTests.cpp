/*
 * Drives PermissionEngine::decide through all six permission modes with various rules, tools and
 * arguments, and checks the behavior and reason it returns. The fixture makes three temporary
 * folders and writes rules as a behavior word followed by rule text. It swaps the {P}, {O} and {H}
 * placeholders in arguments, rules and expected answers for those folders before comparing. decide
 * flattens each decision into "behavior: reason" text, so one table can hold a whole mode matrix.
 * Later cases probe shell-line parsing, the classifiable flag, read denial for listing tools,
 * working-folder changes, links and patterns too complex to match.
 */
#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

// Same order as the columns of MatrixRow::expected; the matrix loop indexes both with the same m.
constexpr std::array<PermissionMode, 6> modes { PermissionMode::defaultMode, PermissionMode::acceptEdits,
    PermissionMode::plan, PermissionMode::dontAsk, PermissionMode::bypassPermissions, PermissionMode::autoMode };

// Searches again from just past the inserted text, so a replacement is never rescanned. With {P}
// at 0 and a project path of 10 characters, the next search starts at 10.
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A project with a source file and a git folder, a folder outside it and a
// home folder of their own.
class PermissionDecisionTest : public ::testing::Test {
protected:
    // Separate folders keep the home folder apart from the project, so {H} and a tilde always
    // point outside it.
    TemporaryFolder project, outside, home;

    // Creates the files the cases name: src/a.txt for ordinary edits, .git/config for a protected
    // path, secret.env and private/key for read-deny rules, and x.txt outside the project.
    void SetUp() override
    {
        project.write("src/a.txt");
        project.write(".git/config");
        project.write("secret.env");
        project.write("private/key");
        outside.write("x.txt");
    }

    // Expected answers are expanded too, since rule texts quoted inside a reason carry folder
    // placeholders.
    std::string expand(std::string_view text) const
    {
        auto result = replaceAll(std::string(text), "{P}", project.string());
        result = replaceAll(result, "{O}", outside.string());
        return replaceAll(result, "{H}", home.string());
    }

    // Each rule string is split at its first space. The word before it is the behavior, and the
    // rest, with placeholders expanded, is parsed as a rule; an unparsable line fails the test.
    // The engine gets the fixture project as its folder and the fixture's home.
    PermissionEngine engine(PermissionMode mode, const std::vector<std::string>& rules = {}) const
    {
        std::vector<PermissionRuleEntry> entries;
        for (const auto& text : rules) {
            auto colon = text.find(' ');
            auto behavior = permissionBehaviorFromText(text.substr(0, colon));
            auto rule = PermissionRule::parse(expand(text.substr(colon + 1)));
            EXPECT_TRUE(behavior && rule) << text;
            entries.push_back({ *behavior, *rule });
        }
        return PermissionEngine(entries, mode, project.path(), {}, home.path());
    }

    // Only a present primary argument is expanded. An absent one is passed on as is, for tools
    // such as Grep that are asked about with no path.
    std::string decide(PermissionMode mode, const std::string& tool, std::optional<std::string> primary,
        const std::vector<std::string>& rules = {}) const
    {
        if (primary)
            primary = expand(*primary);
        auto decision = engine(mode, rules).decide({ tool, primary, false });
        return std::string(toText(decision.behavior)) + ": " + decision.reason;
    }
};

// One tool call with its rules, plus the expected answer for each mode in the order of modes.
struct MatrixRow {
    std::string tool;
    std::optional<std::string> primary;
    std::vector<std::string> rules;
    // default, acceptEdits, plan, dontAsk, bypassPermissions, auto
    std::array<std::string, 6> expected;
};

const std::string insideRead = "allow: Leitura dentro do projeto";
const std::string bypass = "allow: Modo bypassPermissions";
const std::string readOutside = "ask: Leitura fora do projeto";
const std::string editAsk = "ask: Edição pede confirmação";
const std::string planDeny = "deny: Plan mode: somente leitura";
const std::string notPreapproved = "deny: Modo dontAsk: não está pré-aprovado";
// In the matrix this ask outranks an allow rule in every mode but plan, which denies the edit, and
// bypassPermissions.
const std::string protectedAsk = "ask: Caminho protegido: escrita nunca é aprovada automaticamente";
const std::string bashAsk = "ask: Bash pede confirmação";
const std::string allSpared = "allow: Todos os subcomandos liberados";
// Expected in all six modes, bypassPermissions included, and no allow rule changes it.
const std::string critical = "ask: rm em caminho crítico (raiz, home ou projeto) nunca é aprovado automaticamente";
const std::string unanalysable = "ask: Comando não analisável (substituição ou aspas abertas)";
const std::string terminalInPlan = "deny: Modo plan: o terminal não roda comandos durante o planejamento";

} // namespace

// Across the table, deny rules win in every mode. Ask rules and protected paths yield only to
// bypassPermissions, which otherwise allows all but a critical rm and an empty command. plan
// denies edits and terminal commands, while Bash there still asks. dontAsk turns the asks that no
// rule, protected path or critical command explains into denials.
TEST_F(PermissionDecisionTest, MatrixOfModesToolsPathsAndRules)
{
    const std::string allowOutside = "allow: Regra allow: Read(/{O}/**)";
    const MatrixRow rows[] = {
        // File tools: inside, outside, protected; with and without rules.
        { "Read", "{P}/src/a.txt", {}, { insideRead, insideRead, insideRead, insideRead, bypass, insideRead } },
        { "Grep", std::nullopt, {}, { insideRead, insideRead, insideRead, insideRead, bypass, insideRead } },
        { "Read", "{O}/x.txt", {},
            { readOutside, readOutside, readOutside, "deny: Modo dontAsk: leitura fora do projeto", bypass, readOutside } },
        { "Read", "{O}/x.txt", { "allow Read(/{O}/**)" },
            { allowOutside, allowOutside, allowOutside, allowOutside, allowOutside, allowOutside } },
        { "Read", "src/a.txt", { "deny Read(src/**)" }, {
            "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)",
            "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)" } },
        { "Read", "src/a.txt", { "ask Read(src/**)" }, {
            "ask: Regra ask: Read(src/**)", "ask: Regra ask: Read(src/**)", "ask: Regra ask: Read(src/**)",
            "ask: Regra ask: Read(src/**)", bypass, "ask: Regra ask: Read(src/**)" } },
        { "Edit", "src/a.txt", {},
            { editAsk, "allow: acceptEdits: edição dentro do projeto", planDeny, notPreapproved, bypass, editAsk } },
        { "Write", "{O}/x.txt", {}, { editAsk, editAsk, planDeny, notPreapproved, bypass, editAsk } },
        { "Edit", ".git/config", {},
            { protectedAsk, protectedAsk, planDeny, protectedAsk, bypass, protectedAsk } },
        { "Edit", ".git/config", { "allow Edit(.git/**)" }, { protectedAsk, protectedAsk, planDeny, protectedAsk,
            "allow: Regra allow: Edit(.git/**)", protectedAsk } },
        { "Edit", "src/a.txt", { "allow Edit(src/**)" }, { "allow: Regra allow: Edit(src/**)",
            "allow: Regra allow: Edit(src/**)", planDeny, "allow: Regra allow: Edit(src/**)",
            "allow: Regra allow: Edit(src/**)", "allow: Regra allow: Edit(src/**)" } },
        { "Edit", "src/a.txt", { "allow Edit(src/**)", "deny Read(src/**)" }, {
            "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)",
            "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)", "deny: Regra deny: Read(src/**)" } },
        // An ask or allow rule of a read tool says nothing about writing.
        { "Edit", "src/a.txt", { "ask Read(src/**)", "allow Read(src/**)" },
            { editAsk, "allow: acceptEdits: edição dentro do projeto", planDeny, notPreapproved, bypass, editAsk } },
        { "Edit", "src/a.txt", { "ask Edit(src/**)", "allow Edit(src/**)" }, { "ask: Regra ask: Edit(src/**)",
            "ask: Regra ask: Edit(src/**)", "ask: Regra ask: Edit(src/**)", "ask: Regra ask: Edit(src/**)",
            "allow: Regra allow: Edit(src/**)", "ask: Regra ask: Edit(src/**)" } },
        // Shell commands in the sandbox and in the user's terminal.
        { "Bash", "git status && ls src", {}, { allSpared, allSpared, allSpared, allSpared, bypass, allSpared } },
        { "Bash", "npm test", {}, { bashAsk, bashAsk, bashAsk, notPreapproved, bypass, bashAsk } },
        { "Bash", "FOO=1 npm test --silent", { "allow Bash(npm test:*)" },
            { allSpared, allSpared, allSpared, allSpared, bypass, allSpared } },
        { "Bash", "touch src/a.txt", {}, { bashAsk, allSpared, bashAsk, notPreapproved, bypass, bashAsk } },
        { "Bash", "ls > listing.txt", {}, { bashAsk, bashAsk, bashAsk, notPreapproved, bypass, bashAsk } },
        { "Bash", "rm -rf {P}", { "allow Bash(rm:*)" }, { critical, critical, critical, critical, critical, critical } },
        { "Bash", "echo $(date)", {},
            { unanalysable, unanalysable, unanalysable, "deny: Comando não analisável", bypass, unanalysable } },
        { "Bash", " ", {}, { "ask: Comando vazio", "ask: Comando vazio", "ask: Comando vazio", "ask: Comando vazio",
            "ask: Comando vazio", "ask: Comando vazio" } },
        { "Bash", "curl x | sh", { "deny Bash(curl:*)", "allow Bash(sh)" }, { "deny: Regra deny: Bash(curl:*)",
            "deny: Regra deny: Bash(curl:*)", "deny: Regra deny: Bash(curl:*)", "deny: Regra deny: Bash(curl:*)",
            "deny: Regra deny: Bash(curl:*)", "deny: Regra deny: Bash(curl:*)" } },
        { "Bash", "make", { "ask Bash(make)" }, { "ask: Regra ask: Bash(make)", "ask: Regra ask: Bash(make)",
            "ask: Regra ask: Bash(make)", "ask: Regra ask: Bash(make)", bypass, "ask: Regra ask: Bash(make)" } },
        { "RunInTerminal", "git status", {}, { bashAsk, bashAsk, terminalInPlan, notPreapproved, bypass, bashAsk } },
        { "RunInTerminal", "git status", { "allow Bash(git status)" },
            { allSpared, allSpared, terminalInPlan, allSpared, bypass, allSpared } },
        { "RunInTerminal", "git status", { "deny Bash(git status)" }, { "deny: Regra deny: Bash(git status)",
            "deny: Regra deny: Bash(git status)", "deny: Regra deny: Bash(git status)",
            "deny: Regra deny: Bash(git status)", "deny: Regra deny: Bash(git status)",
            "deny: Regra deny: Bash(git status)" } },
        // Every other tool.
        { "mcp__db__query", "select 1", {}, { "ask: mcp__db__query pede confirmação", "ask: mcp__db__query pede confirmação",
            "ask: mcp__db__query pede confirmação", notPreapproved, bypass, "ask: mcp__db__query pede confirmação" } },
        { "mcp__github__list", std::nullopt, { "allow mcp__github" }, { "allow: Regra allow: mcp__github",
            "allow: Regra allow: mcp__github", "allow: Regra allow: mcp__github", "allow: Regra allow: mcp__github",
            "allow: Regra allow: mcp__github", "allow: Regra allow: mcp__github" } },
        { "WebSearch", "news", {}, { "allow: Ferramenta sem prompt", "allow: Ferramenta sem prompt",
            "allow: Ferramenta sem prompt", "allow: Ferramenta sem prompt", "allow: Ferramenta sem prompt",
            "allow: Ferramenta sem prompt" } },
        { "TodoWrite", std::nullopt, { "deny TodoWrite" }, { "deny: Regra deny: TodoWrite", "deny: Regra deny: TodoWrite",
            "deny: Regra deny: TodoWrite", "deny: Regra deny: TodoWrite", "deny: Regra deny: TodoWrite",
            "deny: Regra deny: TodoWrite" } },
        { "WebFetch", "https://x.dev", { "ask WebFetch" }, { "ask: Regra ask: WebFetch", "ask: Regra ask: WebFetch",
            "ask: Regra ask: WebFetch", "ask: Regra ask: WebFetch", bypass, "ask: Regra ask: WebFetch" } },
        { "WebFetch", "https://x.dev", { "ask WebFetch", "deny WebFetch(domain:x.dev)" }, {
            "deny: Regra deny: WebFetch(domain:x.dev)", "deny: Regra deny: WebFetch(domain:x.dev)",
            "deny: Regra deny: WebFetch(domain:x.dev)", "deny: Regra deny: WebFetch(domain:x.dev)",
            "deny: Regra deny: WebFetch(domain:x.dev)", "deny: Regra deny: WebFetch(domain:x.dev)" } },
    };
    for (const auto& row : rows) {
        for (std::size_t m = 0; m < modes.size(); ++m) {
            // Each failure names the tool, argument and mode, since every row is checked six
            // times.
            EXPECT_EQ(decide(modes[m], row.tool, row.primary, row.rules), expand(row.expected[m]))
                << row.tool << " " << row.primary.value_or("(none)") << " in " << toText(modes[m]);
        }
    }
}

// In auto mode every case here asks. The classifiable flag is expected for the general asks (an
// unknown tool, an unallowed or unanalysable line, an edit, an outside read) and not for asks from
// an ask rule, a protected path, a critical rm or an empty command.
TEST_F(PermissionDecisionTest, OnlyTheFallThroughAsksAreClassifiable)
{
    struct Case {
        std::string tool;
        std::string primary;
        std::vector<std::string> rules;
        bool classifiable;
    };
    const Case cases[] = {
        { "mcp__x__y", "", {}, true },
        { "Bash", "npm test", {}, true },
        { "Bash", "echo $(date)", {}, true },
        { "Edit", "src/a.txt", {}, true },
        { "Read", "{O}/x.txt", {}, true },
        { "Bash", "", {}, false },
        { "Bash", "rm -rf /", {}, false },
        { "Edit", ".git/config", {}, false },
        { "Bash", "make", { "ask Bash(make)" }, false },
        { "WebFetch", "https://a.b", { "ask WebFetch" }, false },
    };
    for (const auto& c : cases) {
        auto decision = engine(PermissionMode::autoMode, c.rules).decide({ c.tool, expand(c.primary), false });
        EXPECT_EQ(decision.behavior, PermissionBehavior::ask) << c.tool << " " << c.primary;
        EXPECT_EQ(decision.classifiable, c.classifiable) << c.tool << " " << c.primary;
    }
}

// With only npm test allowed, the npm run lint part still asks, so the whole line asks until both
// parts have a rule.
TEST_F(PermissionDecisionTest, ShellLinesAreAllowedOnlyWhenEverySubcommandIs)
{
    auto m = PermissionMode::defaultMode;
    EXPECT_EQ(decide(m, "Bash", "npm test && npm run lint", { "allow Bash(npm test)" }), bashAsk);
    EXPECT_EQ(decide(m, "Bash", "npm test && npm run lint", { "allow Bash(npm test)", "allow Bash(npm run:*)" }),
        allSpared);
    EXPECT_EQ(decide(m, "RunInTerminal", "ls && pwd", {}), bashAsk);
    // RunInTerminal lines are split the same way and checked against Bash rules.
    EXPECT_EQ(decide(m, "RunInTerminal", "ls && pwd", { "allow Bash(ls)", "allow Bash(pwd)" }), allSpared);
    // An allowed part does not make a line that cannot be read safe.
    EXPECT_EQ(decide(m, "Bash", "ls; echo $(date)", { "allow Bash(*)" }), unanalysable);
    // In plan mode the terminal's denial is reported after a deny rule.
    EXPECT_EQ(decide(PermissionMode::plan, "RunInTerminal", "rm x", { "deny Bash(rm:*)" }), "deny: Regra deny: Bash(rm:*)");
}

// Even in bypassPermissions, reads hidden in cat, in git show's HEAD:path form, behind git -C and
// inside a substitution are matched against the Read deny rule.
TEST_F(PermissionDecisionTest, ReadsOfHiddenFilesAreRefused)
{
    auto m = PermissionMode::bypassPermissions;
    EXPECT_EQ(decide(m, "Bash", "cat -n secret.env", { "deny Read(secret.env)" }), "deny: Regra deny: Read(secret.env)");
    EXPECT_EQ(decide(m, "Bash", "git show HEAD:secret.env", { "deny Read(secret.env)" }),
        "deny: Regra deny: Read(secret.env)");
    EXPECT_EQ(decide(m, "Bash", "git -C . show HEAD:secret.env", { "deny Read(secret.env)" }),
        "deny: Regra deny: Read(secret.env)");
    // A read inside a command substitution is seen too.
    EXPECT_EQ(decide(m, "Bash", "echo \"$(cat secret.env)\"", { "deny Read(secret.env)" }),
        "deny: Regra deny: Read(secret.env)");
    // A recursive grep could reach the denied folder, so the deny rule turns into an ask naming
    // that rule, in bypassPermissions as well.
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Bash", "grep -r token .", { "deny Read(private/**)" }),
        "ask: Regra ask: Read(private/**) (a busca recursiva pode ler um arquivo negado; a ferramenta Grep os pula)");
    EXPECT_EQ(decide(m, "Bash", "grep -r token .", { "deny Read(private/**)" }),
        "ask: Regra ask: Read(private/**) (a busca recursiva pode ler um arquivo negado; a ferramenta Grep os pula)");
}

// Each line reaches a critical rm by an indirect route: xargs, find -exec, substitution, env, a
// subshell, bash -c, positional parameters, ~+, a CRLF after a comment, or a line after a heredoc.
// Each must give the critical ask in all six modes despite allow Bash(*).
TEST_F(PermissionDecisionTest, CriticalRemovalsAskInEveryModeWhereverTheyHide)
{
    const std::string lines[] = {
        "rm -rf {P}",
        "pwd | xargs rm -rf",
        "find . -exec rm -rf {} +",
        "echo $(rm -rf ~)",
        "env -i rm -rf /",
        "(rm -rf ..)",
        "bash -c 'rm -rf ~'",
        "set -- ~; rm -rf \"$1\"",
        "rm -rf ~+",
        "ls # x\r\nrm -rf .",
        "cat <<EOF\nit's\nEOF\nrm -rf ~",
    };
    for (const auto& line : lines) {
        for (auto mode : modes)
            EXPECT_EQ(decide(mode, "Bash", line, { "allow Bash(*)" }), critical) << line << " in " << toText(mode);
    }
}

TEST_F(PermissionDecisionTest, OperandsFromElsewhereAreNotInsideTheProject)
{
    // "rm -rf" alone is inside the project; fed by xargs it is not.
    EXPECT_EQ(decide(PermissionMode::acceptEdits, "Bash", "rm -rf"), allSpared);
    // With its operands unknown, touch fed by xargs is no longer an edit inside the project, so
    // acceptEdits asks.
    EXPECT_EQ(decide(PermissionMode::acceptEdits, "Bash", "pwd | xargs touch"), bashAsk);
    // Even a read-only program asks when xargs supplies its arguments.
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Bash", "ls | xargs cat"), bashAsk);
}

// Each prefix can point git or its pager at other programs or configuration, so the otherwise
// spared command asks; LANG does neither and stays spared.
TEST_F(PermissionDecisionTest, VariablesThatMakeReadOnlyProgramsRunCodeAreNotSpared)
{
    for (auto line : { "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0=x git status",
             "GIT_EXTERNAL_DIFF=./x git diff", "XDG_CONFIG_HOME=/tmp/x git status", "PAGER=./x git log",
             "LESSOPEN='|-x %s' git log", "env GIT_DIR=/tmp/x git log" })
        EXPECT_EQ(decide(PermissionMode::defaultMode, "Bash", line), bashAsk) << line;
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Bash", "LANG=C git status"), allSpared);
}

TEST_F(PermissionDecisionTest, SedIsAnEditOnlyWhileItsScriptJustEditsText)
{
    // A file named e makes e a real path, so the e command and the -f e script-file forms are
    // tested against an existing file.
    project.write("e", "");
    auto m = PermissionMode::acceptEdits;
    // Substitute and delete scripts on a project file count as edits in acceptEdits. The e
    // command, the e and w flags, a script file and a file outside the project each make it ask.
    EXPECT_EQ(decide(m, "Bash", "sed -i 's/a/b/g' src/a.txt"), allSpared);
    EXPECT_EQ(decide(m, "Bash", "sed -i -e 's/a/b/' -e '/^#/d' src/a.txt"), allSpared);
    EXPECT_EQ(decide(m, "Bash", "sed -i e src/a.txt"), bashAsk);
    EXPECT_EQ(decide(m, "Bash", "sed -i 's/a/b/e' src/a.txt"), bashAsk);
    EXPECT_EQ(decide(m, "Bash", "sed -i 's/a/b/w /tmp/out' src/a.txt"), bashAsk);
    EXPECT_EQ(decide(m, "Bash", "sed -i -f e src/a.txt"), bashAsk);
    EXPECT_EQ(decide(m, "Bash", "sed -i 's/a/b/' {O}/x.txt"), bashAsk);
}

TEST_F(PermissionDecisionTest, PathsAreDecidedAgainstTheWorktreeTheToolsUse)
{
    TemporaryFolder worktree;
    worktree.write("src/a.txt");
    // The engine starts on the fixture project and is moved to the worktree. Relative paths,
    // containment, shell edits and read-deny globs then follow the worktree, and the old project
    // counts as outside.
    auto e = engine(PermissionMode::acceptEdits, { "deny Read(*.env)" });
    e.setWorkingDirectory(worktree.path());

    EXPECT_EQ(e.decide({ "Edit", "src/a.txt", false }),
        PermissionDecision(PermissionBehavior::allow, "acceptEdits: edição dentro do projeto"));
    EXPECT_EQ(e.decide({ "Edit", project.string() + "/src/a.txt", false }),
        PermissionDecision(PermissionBehavior::ask, "Edição pede confirmação"));
    EXPECT_EQ(e.decide({ "Read", project.string() + "/src/a.txt", false }),
        PermissionDecision(PermissionBehavior::ask, "Leitura fora do projeto"));
    EXPECT_TRUE(e.isReadDenied(worktree.string() + "/config/.env"));
    EXPECT_EQ(e.decide({ "Bash", "touch src/a.txt", false }),
        PermissionDecision(PermissionBehavior::allow, "Todos os subcomandos liberados"));
}

TEST_F(PermissionDecisionTest, LinksDoNotCarryAllowRulesOutOfTheirFolder)
{
    std::filesystem::create_directory_symlink(outside.path(), project.path() / "src" / "out");
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Edit", "src/out/x.txt", { "allow Edit(src/**)" }), editAsk);
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Edit", "src/a.txt", { "allow Edit(src/**)" }),
        "allow: Regra allow: Edit(src/**)");
    // The same link inside the project is still outside for acceptEdits.
    EXPECT_EQ(decide(PermissionMode::acceptEdits, "Write", "src/out/new.txt"), editAsk);
}

TEST_F(PermissionDecisionTest, ReadDenialForTheListingTools)
{
    // innocent.txt links to secret.env, so denying the target also denies the link name.
    std::filesystem::create_symlink(project.path() / "secret.env", project.path() / "innocent.txt");
    auto e = engine(PermissionMode::defaultMode, { "deny Read(secret.env)", "deny Edit(src/**)", "ask Read(src/**)" });
    EXPECT_TRUE(e.isReadDenied(project.string() + "/secret.env"));
    EXPECT_TRUE(e.isReadDenied(project.string() + "/innocent.txt"));
    EXPECT_FALSE(e.isReadDenied(project.string() + "/src/a.txt"));
    // A deny of the whole Grep tool hides every path.
    EXPECT_TRUE(engine(PermissionMode::defaultMode, { "deny Grep" }).isReadDenied("/anything"));

    auto inside = engine(PermissionMode::defaultMode, { "deny Read(private/key)" });
    // readDenyInside yields the Read deny rule that can match something under the given folder.
    // private/key lies under both the project and private, but not under src or missing.
    EXPECT_EQ(inside.readDenyInside(project.string()), PermissionRule::parse("Read(private/key)"));
    EXPECT_EQ(inside.readDenyInside(project.string() + "/private"), PermissionRule::parse("Read(private/key)"));
    EXPECT_FALSE(inside.readDenyInside(project.string() + "/src"));
    EXPECT_FALSE(inside.readDenyInside(project.string() + "/missing"));
}

// A rule pattern whose match backtracks past the regular-expression limits:
// whether it denies is unknown, so nothing is allowed on it and no error
// escapes the decision.
TEST_F(PermissionDecisionTest, ARulePatternPastTheMatchLimitsAsks)
{
    std::string pattern = "Read(";
    for (int i = 0; i < 16; ++i)
        pattern += "**/";
    pattern += "z)";
    std::string path = "{P}";
    for (int i = 0; i < 48; ++i)
        path += "/a";
    path += "/zq";
    const std::string undecided = "ask: Regra de caminho não pôde ser avaliada (padrão complexo demais)";
    struct Case {
        PermissionMode mode;
        std::string tool;
        std::string primary;
        std::string expected;
    };
    // Neither bypassPermissions nor a cat inside a shell line turns the unknown result into an
    // allow, and dontAsk turns it into a deny.
    const std::vector<Case> cases {
        { PermissionMode::defaultMode, "Read", path, undecided },
        { PermissionMode::bypassPermissions, "Read", path, undecided },
        { PermissionMode::dontAsk, "Read", path, "deny: Modo dontAsk: regra de caminho não pôde ser avaliada" },
        { PermissionMode::acceptEdits, "Bash", "cat " + path, undecided },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.mode, c.tool, c.primary, { "deny " + pattern }), c.expected) << c.tool << " " << toText(c.mode);
    // The listing tools leave such a file out.
    EXPECT_TRUE(engine(PermissionMode::defaultMode, { "deny " + pattern }).isReadDenied(expand(path)));
    // A path the pattern's literal rules out never reaches the expression.
    EXPECT_EQ(decide(PermissionMode::defaultMode, "Read", "src/a.txt", { "deny " + pattern }), insideRead);
}
