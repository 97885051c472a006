#include "selfupdate/updater_scripts.h"

#include "batch_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using varnow::apply_update_bat;
using varnow::apply_update_ps1;
using varnow::elevate_apply_update_vbs;
using namespace varnow::test::batch;

namespace {

std::string read_fixture(const std::string& name)
{
    const std::string path = std::string(VARNOW_TEST_FIXTURES) + "/updater/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string utf8(std::u8string_view text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Batch paths for the elevation script. Each path is given twice, as UTF-8
// and as UTF-16, both encoded by the compiler.
struct BatchPathCase {
    const char* label;
    std::u8string_view utf8;
    std::u16string_view utf16;
    const char* fixture;  // nullptr: checked by the round trip only
};

const BatchPathCase BATCH_PATHS[] = {
    {"plain", u8"C:\\Users\\Ann\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat",
        u"C:\\Users\\Ann\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat", "elevate_plain.vbs"},
    {"special_characters",
        u8"C:\\Users\\O'Brien & Co (x86)\\100% ^ready!\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat",
        u"C:\\Users\\O'Brien & Co (x86)\\100% ^ready!\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat",
        "elevate_special_characters.vbs"},
    {"non_ascii",
        u8"C:\\Users\\Zo\u00EB \u00C5str\u00F6m "
        u8"\U0001F600\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat",
        u"C:\\Users\\Zo\u00EB \u00C5str\u00F6m \U0001F600\\AppData\\Local\\Temp\\VarnowLauncher\\tmp\\apply_update.bat",
        "elevate_non_ascii.vbs"},
    {"double_quote", u8"C:\\Temp\\say \"hi\"\\apply_update.bat", u"C:\\Temp\\say \"hi\"\\apply_update.bat",
        "elevate_double_quote.vbs"},
    {"starts_and_ends_outside_ascii", u8"\u00C9:\\\u6F22\u5B57\\\U0001D11E", u"\u00C9:\\\u6F22\u5B57\\\U0001D11E",
        nullptr},
    {"control_characters", u8"C:\\tab\there\\del\x7F\\line\r\nend.bat", u"C:\\tab\there\\del\x7F\\line\r\nend.bat",
        nullptr},
    {"only_quotes", u8"\"\"", u"\"\"", nullptr},
    {"empty", u8"", u"", nullptr},
};

// ---------------------------------------------------------------------------
// Expected files and text properties

TEST(UpdaterScriptTexts, BatchMatchesExpectedFile)
{
    EXPECT_EQ(apply_update_bat(), read_fixture("apply_update.bat"));
}

TEST(UpdaterScriptTexts, PowerShellMatchesExpectedFile)
{
    EXPECT_EQ(apply_update_ps1(), read_fixture("apply_update.ps1"));
}

TEST(UpdaterScriptTexts, ElevationScriptMatchesExpectedFileForEachBatchPath)
{
    for (const BatchPathCase& path : BATCH_PATHS) {
        if (path.fixture == nullptr)
            continue;
        SCOPED_TRACE(path.label);
        EXPECT_EQ(elevate_apply_update_vbs(utf8(path.utf8)), read_fixture(path.fixture));
    }
}

TEST(UpdaterScriptTexts, AreAsciiWithCrLfLineEndsAndNoByteOrderMark)
{
    std::vector<std::pair<std::string, std::string>> texts = {{"bat", apply_update_bat()}, {"ps1", apply_update_ps1()}};
    for (const BatchPathCase& path : BATCH_PATHS)
        texts.emplace_back(std::string("vbs ") + path.label, elevate_apply_update_vbs(utf8(path.utf8)));

    for (const auto& [label, text] : texts) {
        SCOPED_TRACE(label);
        ASSERT_GE(text.size(), 2u);
        EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\r') {
                EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
            } else if (c == '\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
            } else {
                EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << int(c) << " at " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The batch path inside the elevation script

// Evaluates a VBScript string expression made of literals (a double quote
// doubled inside), ChrW(n) and names from `names`, joined by &. Anything
// else gives nullopt.
std::optional<std::u16string> eval_vbs(std::string_view expr, const std::map<std::string, std::u16string>& names = {})
{
    std::u16string value;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < expr.size() && expr[i] == ' ')
            ++i;
    };
    for (;;) {
        skip_blanks();
        if (i < expr.size() && expr[i] == '"') {
            for (++i;; ++i) {
                if (i >= expr.size())
                    return std::nullopt;
                const auto c = static_cast<unsigned char>(expr[i]);
                if (c == '"' && i + 1 < expr.size() && expr[i + 1] == '"') {
                    value += u'"';
                    ++i;
                } else if (c == '"') {
                    ++i;
                    break;
                } else if (c < 0x20 || c > 0x7E) {
                    return std::nullopt;
                } else {
                    value += static_cast<char16_t>(c);
                }
            }
        } else if (expr.substr(i, 5) == "ChrW(") {
            i += 5;
            const std::size_t digits = i;
            while (i < expr.size() && std::isdigit(static_cast<unsigned char>(expr[i])) && i - digits < 6)
                ++i;
            if (i == digits || i >= expr.size() || expr[i] != ')')
                return std::nullopt;
            const unsigned long code = std::stoul(std::string(expr.substr(digits, i - digits)));
            if (code > 0xFFFF)
                return std::nullopt;
            value += static_cast<char16_t>(code);
            ++i;
        } else {
            const auto known = std::find_if(names.begin(), names.end(),
                [&](const auto& entry) { return expr.substr(i, entry.first.size()) == entry.first; });
            if (known == names.end())
                return std::nullopt;
            value += known->second;
            i += known->first.size();
        }
        skip_blanks();
        if (i == expr.size())
            return value;
        if (expr[i] != '&')
            return std::nullopt;
        ++i;
    }
}

TEST(VbsExpressionEvaluator, ReadsWellFormedAndRefusesMalformedExpressions)
{
    struct Case {
        std::string_view expr;
        std::optional<std::u16string> value;
    };
    const Case cases[] = {
        {R"("ab" & ChrW(67) & "d""e")", u"abCd\"e"},
        {R"("""")", u"\""},
        {R"("")", u""},
        {R"(ChrW(55357)&ChrW(56832))", u"\U0001F600"},
        {R"("a" "b")", std::nullopt},
        {R"("a""")", u"a\""},
        {R"("a"")", std::nullopt},
        {R"("a)", std::nullopt},
        {R"("a" &)", std::nullopt},
        {R"(& "a")", std::nullopt},
        {R"(ChrW(65536))", std::nullopt},
        {R"(ChrW())", std::nullopt},
        {R"(ChrW(65)", std::nullopt},
        {"\"\xC3\xA9\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval_vbs(c.expr), c.value);
    }
}

std::string vbs_line_after(const std::string& vbs, std::string_view prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : crlf_lines(vbs))
        if (line.starts_with(prefix))
            found.push_back(line.substr(prefix.size()));
    if (found.size() != 1)
        throw std::runtime_error("expected one line starting with " + std::string(prefix));
    return found.front();
}

TEST(ElevationScript, CarriesTheBatchPathWholeInItsOnlyVariableLine)
{
    const auto without_path = [](const std::string& vbs) {
        return std::regex_replace(vbs, std::regex("\r\nbatchPath = [^\r\n]*\r\n"), "\r\n");
    };
    const std::string rest = without_path(elevate_apply_update_vbs("C:\\a.bat"));
    for (const BatchPathCase& path : BATCH_PATHS) {
        SCOPED_TRACE(path.label);
        const std::string vbs = elevate_apply_update_vbs(utf8(path.utf8));
        EXPECT_EQ(eval_vbs(vbs_line_after(vbs, "batchPath = ")), std::u16string(path.utf16));
        EXPECT_EQ(without_path(vbs), rest);
    }
}

// Splits a VBScript argument list at the commas outside string literals.
std::vector<std::string> vbs_arguments(std::string_view list)
{
    std::vector<std::string> items(1);
    bool in_literal = false;
    for (char c : list) {
        if (c == '"')
            in_literal = !in_literal;
        if (c == ',' && !in_literal) {
            items.emplace_back();
            continue;
        }
        items.back() += c;
    }
    for (std::string& item : items) {
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
    }
    return items;
}

TEST(ElevationScript, RunsCmdElevatedWithTheQuotedBatchAndEveryArgument)
{
    const std::vector<std::u16string> arguments = {u"4242", u"C:\\tmp\\stage_2.0", u"C:\\Program Files\\Varnow",
        u"C:\\tmp\\VarnowLauncher-2.0.zip", u"", u"elevated"};
    for (const BatchPathCase& path : BATCH_PATHS) {
        SCOPED_TRACE(path.label);
        const std::string vbs = elevate_apply_update_vbs(utf8(path.utf8));

        // The loop body that collects the script's own arguments.
        const std::string collect = vbs_line_after(vbs, "    args = ");
        std::u16string args;
        for (const std::u16string& argument : arguments) {
            const auto next = eval_vbs(collect, {{"args", args}, {"WScript.Arguments(i)", argument}});
            ASSERT_TRUE(next.has_value()) << collect;
            args = *next;
        }

        const std::vector<std::string> call = vbs_arguments(vbs_line_after(vbs, "shell.ShellExecute "));
        ASSERT_EQ(call.size(), 5u);
        EXPECT_EQ(eval_vbs(call[0]), u"cmd.exe");
        std::u16string expected = u"/c \"\"" + std::u16string(path.utf16) + u"\"";
        for (const std::u16string& argument : arguments)
            expected += u" \"" + argument + u"\"";
        expected += u"\"";
        EXPECT_EQ(eval_vbs(call[1], {{"batchPath", std::u16string(path.utf16)}, {"args", args}}), expected);
        EXPECT_EQ(eval_vbs(call[2]), u"");
        EXPECT_EQ(eval_vbs(call[3]), u"runas");
        EXPECT_EQ(call[4], "1");
    }
}

TEST(ElevationScript, RefusesPathsThatAreNotUtf8)
{
    const std::string_view broken[] = {
        "C:\\\xFF.bat",  // never a UTF-8 byte
        "C:\\\xC3",  // cut short
        "C:\\\xE2\x82.bat",  // cut short before a character
        "C:\\\xC0\xAF.bat",  // overlong '/'
        "C:\\\xED\xA0\x80.bat",  // a surrogate
        "C:\\\xF4\x90\x80\x80.bat"  // above U+10FFFF
    };
    for (std::string_view path : broken) {
        SCOPED_TRACE(testing::PrintToString(std::string(path)));
        EXPECT_THROW(elevate_apply_update_vbs(path), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------
// Static checks of the batch: nothing in a path may be taken as syntax

std::vector<std::string> batch_faults(std::string_view text)
{
    std::vector<std::string> faults;
    const std::vector<std::string> lines = crlf_lines(text);
    std::set<std::string> labels = {"eof"};
    for (const std::string& line : lines)
        if (line.starts_with(":"))
            labels.insert(lower(line.substr(1)));

    static const std::set<std::string> quiet_commands = {"del", "rd", "ren", "copy", "xcopy", "timeout", "tasklist"};
    static const std::regex delayed_variable("![A-Za-z_][A-Za-z0-9_]*!");
    static const std::regex jump(R"(goto +:?([A-Za-z_][A-Za-z0-9_]*))", std::regex::icase);
    bool delayed_expansion_off = false;

    for (const std::string& line : lines) {
        const std::string low = lower(line);
        const auto fault = [&](const std::string& what) { faults.push_back(what + ": " + line); };
        if (low.starts_with("rem ") || low == "rem") {
            if (line.find('%') != std::string::npos)
                fault("a percent sign in a comment is still expanded");
            continue;
        }
        if (low.find("enabledelayedexpansion") != std::string::npos)
            fault("delayed expansion on");
        if (low.starts_with("setlocal") && low.find("disabledelayedexpansion") != std::string::npos)
            delayed_expansion_off = true;
        if (std::regex_search(line, delayed_variable))
            fault("delayed variable");

        bool quoted = false;
        std::vector<std::string> words(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
                ++i;  // a for variable
            } else if (c == '%' && !quoted) {
                fault("variable outside double quotes");
                break;
            } else if ((c == '(' || c == ')') && !quoted && !low.starts_with("for ")) {
                fault("parenthesised block");
                break;
            } else if (c == ' ' && !quoted) {
                words.emplace_back();
            } else if (!quoted) {
                words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (quoted)
            fault("unbalanced double quotes");
        for (std::sregex_iterator it(line.begin(), line.end(), jump), end; it != end; ++it)
            if (!labels.contains(lower((*it)[1].str())))
                fault("goto without label");
        const bool quiet = line.find(">nul 2>&1") != std::string::npos;
        for (const std::string& word : words)
            if (quiet_commands.contains(word) && !quiet)
                fault("output not discarded");
    }
    if (!delayed_expansion_off)
        faults.push_back("no setlocal with DisableDelayedExpansion");
    return faults;
}

TEST(BatchUpdater, KeepsEveryVariableInertAndEveryOutputDiscarded)
{
    const std::vector<std::string> faults = batch_faults(apply_update_bat());
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

TEST(BatchUpdater, FaultChecksCatchUnsafeLines)
{
    const std::string head = "@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\n:done\r\n";
    const std::string_view unsafe[] = {
        "setlocal enabledelayedexpansion",
        "set \"STAGE=!STAGE!\"",
        "set STAGE=%~2",
        "del /f /q %ZIP% >nul 2>&1",
        "ren \"%TARGETPATH%\" %TARGET%.bak >nul 2>&1",
        "if exist \"%BACKUP%\" (",
        "goto nowhere",
        "copy /Y \"%STAGED%\" \"%TARGETPATH%\" && goto done",
        "rem 100% done",
        "set \"CUR=%~3",
    };
    for (std::string_view line : unsafe) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(batch_faults(head + std::string(line) + "\r\n").empty());
    }
    EXPECT_FALSE(batch_faults("@echo off\r\nsetlocal\r\n").empty());
    const std::string safe = head + "for %%F in (\"%STAGE%\\*.exe\") do set \"STAGED=%%~fF\"\r\n"
        + "del /f /q \"%ZIP%\" >nul 2>&1 && goto done\r\ngoto :eof\r\n";
    EXPECT_TRUE(batch_faults(safe).empty()) << testing::PrintToString(batch_faults(safe));
}

// ---------------------------------------------------------------------------
// The PowerShell updater takes every path literally

std::vector<std::string> powershell_faults(std::string_view text)
{
    static const std::regex path_cmdlet(R"((Get-ChildItem|Copy-Item|Remove-Item|Rename-Item|Move-Item|Test-Path) )");
    static const std::regex pattern_start(R"(Start-Process|Invoke-Item)");
    std::vector<std::string> faults;
    for (const std::string& line : crlf_lines(text)) {
        if (std::regex_search(line, path_cmdlet) && line.find("-LiteralPath ") == std::string::npos)
            faults.push_back("path without -LiteralPath: " + line);
        if (std::regex_search(line, pattern_start))
            faults.push_back("path taken as a pattern: " + line);
    }
    return faults;
}

TEST(PowerShellUpdater, TakesEveryPathLiterally)
{
    const std::string text = apply_update_ps1();
    const std::vector<std::string> faults = powershell_faults(text);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    EXPECT_NE(text.find("\r\nparam([int]$Parent, [string]$Stage, [string]$Cur, [string]$Zip, [string]$Target)\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("[System.Diagnostics.Process]::Start($startInfo)"), std::string::npos);

    const std::string_view unsafe[] = {
        "Remove-Item $Stage -Recurse -Force",
        "Copy-Item -Path $backup -Destination $targetPath",
        "Test-Path $targetPath",
        "Start-Process -FilePath $targetPath -PassThru",
        "Get-ChildItem -Path $Stage -Filter '*.exe' -Recurse",
    };
    for (std::string_view line : unsafe)
        EXPECT_FALSE(powershell_faults(std::string(line) + "\r\n").empty()) << line;
}

// One update's folders below `root`, which is plain in one case and full of
// characters that cmd would otherwise act on in the other.
struct Update {
    std::string cur, stage, zip, target, target_path, backup, staged;

    explicit Update(const std::string& root, std::string target_name = "Varnow Launcher.exe")
        : cur(root + "\\app")
        , stage(root + "\\tmp\\stage_2.0 (new)")
        , zip(root + "\\tmp\\VarnowLauncher-2.0.zip")
        , target(std::move(target_name))
        , target_path(cur + "\\" + target)
        , backup(target_path + ".bak")
        , staged(stage + "\\Varnow Launcher.exe")
    {
    }

    BatchWorld world() const
    {
        return {{"4242", stage, cur, zip, target}, {target_path, cur + "\\data.txt", staged, zip}, {}, 0, 0, 0};
    }
};

std::vector<std::string> changes(const BatchRun& run)
{
    std::vector<std::string> out;
    std::copy_if(run.actions.begin(), run.actions.end(), std::back_inserter(out),
        [](const std::string& a) { return a != "check" && !a.starts_with("timeout "); });
    return out;
}

std::size_t count_starting(const std::vector<std::string>& actions, std::string_view prefix)
{
    return static_cast<std::size_t>(
        std::count_if(actions.begin(), actions.end(), [&](const std::string& a) { return a.starts_with(prefix); }));
}

const std::string PLAIN_ROOT = "C:\\Users\\Ann";
const std::string HOSTILE_ROOT = "C:\\Users\\O'Brien & Co (x86)\\50% off ^ready!;=,x";

// Each run goes once below a plain root and once below a hostile one.
class BatchUpdaterRun : public testing::TestWithParam<std::string> {
protected:
    static BatchRun run(const BatchWorld& world, const std::string& text = apply_update_bat())
    {
        return BatchInterpreter(world).run(text);
    }

    const Update u {GetParam()};
    BatchWorld world = u.world();
};

INSTANTIATE_TEST_SUITE_P(Roots, BatchUpdaterRun, testing::Values(PLAIN_ROOT, HOSTILE_ROOT),
    [](const auto& info) { return info.index == 0 ? std::string("plain") : std::string("hostile"); });

TEST_P(BatchUpdaterRun, WaitsForTheLauncherThenReplacesStartsAndCleansUp)
{
    world.parent_alive_checks = 3;
    world.files.insert(u.backup);  // left by an earlier update
    const BatchRun r = run(world);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(std::vector<std::string>(r.actions.begin(), r.actions.begin() + 8),
        (std::vector<std::string> {
            "check", "timeout 1", "check", "timeout 1", "check", "timeout 1", "check", "del " + u.backup}));
    EXPECT_EQ(changes(r),
        (std::vector<std::string> {"del " + u.backup, "ren " + u.target_path + " -> " + u.target + ".bak",
            "copy " + u.staged + " -> " + u.target_path, "del " + u.staged, "start " + u.target_path + " in " + u.cur,
            "del " + u.backup, "rd " + u.stage, "del " + u.zip}));
    EXPECT_EQ(count_starting(r.actions, "timeout 2"), 1u);
    EXPECT_EQ(r.files, (std::set<std::string> {u.target_path, u.cur + "\\data.txt"}));
}

TEST_P(BatchUpdaterRun, RetriesALockedTargetOnceASecond)
{
    world.failing_renames = 10;
    const BatchRun r = run(world);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_starting(r.actions, "ren "), 11u);
    EXPECT_EQ(count_starting(r.actions, "timeout 1"), 10u);
    EXPECT_EQ(count_starting(r.actions, "start "), 1u);
}

TEST_P(BatchUpdaterRun, AsksForElevationOnceAfter31FailedRenames)
{
    world.failing_renames = 1000;
    const BatchRun first = run(world);
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(count_starting(first.actions, "ren "), 31u);
    EXPECT_EQ(count_starting(first.actions, "timeout 1"), 30u);
    EXPECT_EQ(first.actions.back(),
        "cscript <//nologo> <" + BATCH_FOLDER + "_elevate_apply_update.vbs> <4242> <" + u.stage + "> <" + u.cur + "> <"
            + u.zip + "> <" + u.target + "> <elevated>");
    EXPECT_EQ(first.files, world.files);

    world.args.push_back("elevated");
    const BatchRun elevated = run(world);
    EXPECT_EQ(elevated.exit_code, 1);
    EXPECT_EQ(count_starting(elevated.actions, "ren "), 31u);
    EXPECT_EQ(count_starting(elevated.actions, "cscript"), 0u);
    EXPECT_EQ(elevated.files, world.files);
}

TEST_P(BatchUpdaterRun, PutsTheOldExecutableBackWhenTheCopyKeepsFailing)
{
    world.failing_copies = 1000;
    const BatchRun r = run(world);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count_starting(r.actions, "copy "), 31u);
    EXPECT_EQ(count_starting(r.actions, "start "), 0u);
    EXPECT_EQ(r.actions.back(), "ren " + u.backup + " -> " + u.target);
    EXPECT_EQ(r.files, world.files);  // the stage and the zip stay too
}

TEST_P(BatchUpdaterRun, WithoutATargetNameEndsBeforeAnyChange)
{
    world.args[4] = "";
    const BatchRun r = run(world);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(changes(r), std::vector<std::string> {});
    EXPECT_EQ(r.files, world.files);
}

TEST_P(BatchUpdaterRun, ChoosesTheLastExecutableAtTheTopOfTheStage)
{
    struct Case {
        const char* label;
        std::vector<std::string> stage_files;  // below the stage root
        std::string staged;  // empty: the source case
    };
    const Case cases[] = {
        {"two at the top", {"a.exe", "b.EXE", "readme.txt"}, "b.EXE"},
        {"only in a sub-folder", {"main", "bin\\tool.exe"}, ""},
        {"none", {"main", "lib\\util.txt"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.files = {u.target_path, u.zip};
        for (const std::string& file : c.stage_files)
            world.files.insert(u.stage + "\\" + file);
        world.env["STAGED"] = u.stage + "\\inherited.exe";  // must not leak in
        const BatchRun r = run(world);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(count_starting(r.actions, "xcopy "), c.staged.empty() ? 1u : 0u);
        EXPECT_EQ(count_starting(r.actions, "copy "), c.staged.empty() ? 0u : 1u);
        EXPECT_EQ(count_starting(r.actions, "copy " + u.stage + "\\" + c.staged + " -> "), c.staged.empty() ? 0u : 1u);
    }
}

TEST_P(BatchUpdaterRun, CopiesASourceUpdateOverTheCurrentFolder)
{
    for (const std::string target : {"Varnow Launcher.exe", ""}) {
        SCOPED_TRACE("target '" + target + "'");
        world.args[4] = target;
        world.files = {u.cur + "\\main", u.cur + "\\data.txt", u.stage + "\\main", u.stage + "\\lib\\util.txt",
            u.stage + "\\bin\\tool.exe", u.zip};
        const BatchRun r = run(world);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(changes(r),
            (std::vector<std::string> {"xcopy " + u.stage + " -> " + u.cur, "rd " + u.stage, "del " + u.zip}));
        EXPECT_EQ(r.files,
            (std::set<std::string> {
                u.cur + "\\main", u.cur + "\\data.txt", u.cur + "\\lib\\util.txt", u.cur + "\\bin\\tool.exe"}));
    }
}

TEST_P(BatchUpdaterRun, WithoutAnOldExecutableCopiesTheNewOneInPlace)
{
    world.files.erase(u.target_path);
    const BatchRun r = run(world);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_starting(r.actions, "ren "), 0u);
    EXPECT_EQ(count_starting(r.actions, "start " + u.target_path), 1u);
    EXPECT_EQ(r.files, (std::set<std::string> {u.target_path, u.cur + "\\data.txt"}));
}

TEST(BatchUpdater, InterpreterRefusesAPathThatIsNotQuoted)
{
    const std::string text = apply_update_bat();
    const std::string broken = std::regex_replace(text, std::regex("del /f /q \"%ZIP%\""), "del /f /q %ZIP%");
    ASSERT_NE(broken, text);
    EXPECT_EQ(BatchInterpreter(Update(PLAIN_ROOT).world()).run(broken).exit_code, 0);
    EXPECT_THROW(BatchInterpreter(Update(HOSTILE_ROOT).world()).run(broken), std::runtime_error);
}

}  // namespace
