/*
 * Checks the texts of the batch and PowerShell updaters without running them. Both are compared
 * byte for byte with expected files and tested for plain ASCII with CR LF line ends. Two scanners
 * then go through the lines and return a list of faults, where an empty list means that the rules
 * are kept. Each scanner is used in both directions: the real script must give no faults, and
 * deliberately unsafe lines must give some, so that a scanner gone blind is noticed.
 */
#include "selfupdate/updater_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using varnow::apply_update_bat;
using varnow::apply_update_ps1;

namespace {

// Opened in binary mode, since text mode on Windows would turn CR LF into LF and the comparison
// would fail. A missing file throws, which fails the calling test with the path in the message.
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

// The characters go in as unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Splits at CR LF only; a lone CR or LF stays inside its line. "a\r\n\r\nb" gives "a", "" and "b",
// while a line end at the very end adds no empty line. Without a final line end, start moves past
// the size and ends the loop.
std::vector<std::string> crlf_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Expected files and text properties

TEST(UpdaterScriptTexts, MatchTheirExpectedFiles)
{
    EXPECT_EQ(apply_update_bat(), read_fixture("apply_update.bat"));
    EXPECT_EQ(apply_update_ps1(), read_fixture("apply_update.ps1"));
}

TEST(UpdaterScriptTexts, AreAsciiWithCrLfLineEndsAndNoByteOrderMark)
{
    const std::vector<std::pair<std::string, std::string>> texts
        = {{"bat", apply_update_bat()}, {"ps1", apply_update_ps1()}};
    for (const auto& [label, text] : texts) {
        SCOPED_TRACE(label);
        // The substr calls below need at least two bytes: size() - 2 would wrap around on a
        // shorter text.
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
                // Only space to tilde is allowed, so a tab is refused as well.
                EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << int(c) << " at " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Static checks of the batch: nothing in a path may be taken as syntax

// A subroutine's own argument, %1 or %~1: the batch calls its subroutines
// with process ids alone, digits that nothing can take as syntax.
bool pid_argument(const std::string& line, std::size_t percent)
{
    // The digit must follow the percent sign directly or after one tilde. Lines with a call or
    // starting with set are excluded, because there an argument may be a path: "set STAGE=%~2" has
    // the digit but still counts as a variable outside quotes.
    std::size_t next = percent + 1;
    if (next < line.size() && line[next] == '~')
        ++next;
    return next < line.size() && std::isdigit(static_cast<unsigned char>(line[next]))
        && line.find("call ") == std::string::npos && !line.starts_with("set ");
}

// Works line by line and gathers every fault found, each with its line, rather than stopping at
// the first faulty line. Labels are collected in a pass of their own because a goto may jump
// forward. The label eof is there from the start, as cmd defines it itself.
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
    // The same name must stand in all three places, as in: if defined ZIP set "ZIP=!ZIP:?=%%!".
    // The doubled percent sign is a single one once cmd has read the line.
    static const std::regex decoding_line(R"(if defined ([A-Z]+) set "\1=!\1:\?=%%!")");
    bool delayed_expansion_off = false;
    bool delayed_block = false;
    bool delayed_block_seen = false;

    for (const std::string& line : lines) {
        const std::string low = lower(line);
        const auto fault = [&](const std::string& what) { faults.push_back(what + ": " + line); };
        if (low.starts_with("rem ") || low == "rem") {
            if (line.find('%') != std::string::npos)
                fault("a percent sign in a comment is still expanded");
            continue;
        }
        // Delayed expansion is on for one block only, which turns the
        // question marks back into percent signs and ends with endlocal.
        if (low.find("enabledelayedexpansion") != std::string::npos) {
            // The seen flag stays set after the block has ended, so a second block is a fault even
            // if it is properly closed.
            if (delayed_block_seen)
                fault("delayed expansion on twice");
            delayed_block = delayed_block_seen = true;
            continue;
        }
        if (delayed_block) {
            // The closing line has the form endlocal & set "ZIP=%ZIP%". cmd expands the whole line
            // before running it, so the value is filled in before endlocal drops the variable and
            // thus outlives the block.
            if (low.starts_with("endlocal & "))
                delayed_block = false;
            else if (!std::regex_match(line, decoding_line))
                fault("more than decoding in the delayed block");
            continue;
        }
        if (low.starts_with("setlocal") && low.find("disabledelayedexpansion") != std::string::npos)
            delayed_expansion_off = true;
        if (std::regex_search(line, delayed_variable))
            fault("delayed variable");

        // Follows the double quotes through the line and gathers the unquoted text as lower-case
        // words. Quoted text is left out, so a path containing a command's name is not taken for
        // that command.
        bool quoted = false;
        std::vector<std::string> words(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
                // Skips the second sign too; otherwise it would be read as the start of a
                // variable.
                ++i;  // a for variable
            } else if (c == '%' && !quoted && !pid_argument(line, i)) {
                fault("variable outside double quotes");
                // Both breaks happen outside quotes, so the scan cut short here does not also
                // report unbalanced quotes.
                break;
            } else if ((c == '(' || c == ')') && !quoted && !low.starts_with("for ")) {
                // cmd expands the variables of a parenthesised block all at once when it reads the
                // block, so values set inside it would be seen too late. Lines starting with for
                // need parentheses for their list.
                fault("parenthesised block");
                break;
            } else if (c == ' ' && !quoted) {
                words.emplace_back();
            } else if (!quoted) {
                words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        // In set "CUR=%~3 the variable counts as quoted, so the missing closing quote is the fault
        // that is reported.
        if (quoted)
            fault("unbalanced double quotes");
        for (std::sregex_iterator it(line.begin(), line.end(), jump), end; it != end; ++it)
            if (!labels.contains(lower((*it)[1].str())))
                fault("goto without label");
        // The one listing that is kept goes to a file of the batch's own.
        const bool quiet
            = line.find(">nul 2>&1") != std::string::npos || line.find(">\"%TASKS%\" 2>nul") != std::string::npos;
        for (const std::string& word : words)
            if (quiet_commands.contains(word) && !quiet)
                fault("output not discarded");
    }
    if (!delayed_expansion_off)
        faults.push_back("no setlocal with DisableDelayedExpansion");
    // Reached with the flag still set when no line starting with "endlocal & " followed the
    // block's start.
    if (delayed_block)
        faults.push_back("delayed expansion never ended");
    return faults;
}

TEST(BatchUpdater, KeepsEveryVariableInertAndEveryOutputDiscarded)
{
    const std::vector<std::string> faults = batch_faults(apply_update_bat());
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

// Only the presence of some fault is checked, not which one, so a changed rule may let a line be
// caught for another reason.
TEST(BatchUpdater, FaultChecksCatchUnsafeLines)
{
    // Holds the required setlocal and the label done, so that neither is reported and the fault
    // has to come from the line under test.
    const std::string head = "@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\n:done\r\n";
    const std::string_view unsafe[] = {
        "setlocal enabledelayedexpansion\r\nset \"STAGE=!STAGE!\"\r\nendlocal & set \"STAGE=%STAGE%\"",
        "setlocal enabledelayedexpansion\r\nif defined ZIP set \"ZIP=!ZIP:?=%%!\"",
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
    // A plain setlocal is not enough: delayed expansion must be turned off by name.
    EXPECT_FALSE(batch_faults("@echo off\r\nsetlocal\r\n").empty());
    // Joins the permitted forms in one text: the decoding block, a for loop with its parentheses,
    // a silenced del, and jumps to a known label and to eof. It guards against rules that grow too
    // strict.
    const std::string safe = head + "setlocal EnableDelayedExpansion\r\nif defined ZIP set \"ZIP=!ZIP:?=%%!\"\r\n"
        + "endlocal & set \"ZIP=%ZIP%\"\r\nfor %%F in (\"%STAGE%\\*.exe\") do set \"STAGED=%%~fF\"\r\n"
        + "del /f /q \"%ZIP%\" >nul 2>&1 && goto done\r\ngoto :eof\r\n";
    EXPECT_TRUE(batch_faults(safe).empty()) << testing::PrintToString(batch_faults(safe));
}

// ---------------------------------------------------------------------------
// The PowerShell updater takes every path literally

std::vector<std::string> powershell_faults(std::string_view text)
{
    // The space after the name means that an argument follows. Without -LiteralPath these cmdlets
    // read square brackets in a path as wildcards, so a folder named "a[1]" would not be found.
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
    // The line ends on both sides make this match the complete param block, so an added, renamed
    // or reordered parameter fails here.
    EXPECT_NE(text.find("\r\nparam([int]$Parent, [string]$Stage, [string]$Cur, [string]$Zip, [string]$Target, "
                        "[string]$Log, [string]$Sha256,\r\n    [string]$Rights)\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("[System.Diagnostics.Process]::Start($startInfo)"), std::string::npos);
    // The start mark is made before anything else is done, and only when no
    // one has made it yet.
    const std::size_t mark = text.find("-ChildPath ('apply_update_{0}.began' -f $Parent)\r\n"
                                       "    [System.IO.File]::Open($mark, 'CreateNew').Close()");
    // CreateNew fails when the file already exists, which makes the mark a one-time claim. With
    // 123 as $Parent its name is apply_update_123.began.
    ASSERT_NE(mark, std::string::npos);
    EXPECT_LT(mark, text.find("Get-Process"));

    // The Start-Process line is caught by its name alone, the others because they lack
    // -LiteralPath, whether the path follows -Path or stands by itself.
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

}  // namespace
