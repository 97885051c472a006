/*
 * Plays a Windows batch text line by line against file names and variables held in memory, then
 * reports the exit code, a log of actions and the files left. run() expands a line, statement()
 * peels off its if, set and for layers, chain() splits what remains into words, and command() or
 * wait_check() acts on the world. Control comes back through members: goto leaves jump_ and exit
 * leaves exit_code_, and run() looks at both after the line. A command in a form not listed here
 * throws, so the test fails. An interpreter serves one run, because neither its world nor its exit
 * code is reset.
 */
#pragma once

// A small interpreter for the commands that the batch updater uses, over a
// fake file system, so that its tests can run it on any system.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnow::test::batch {

inline std::string lower(std::string_view text)
{
    // The lambda takes unsigned char because std::tolower is undefined for a negative char, which
    // a byte above 127 can be.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Splits only at \r\n: a lone \n stays inside its line. "a\r\nb\r\n" gives "a" and "b" with no
// empty line after them, while an empty line in the middle is kept.
inline std::vector<std::string> crlf_lines(std::string_view text)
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
// Running the batch: a small interpreter for the commands it uses, over a
// fake file system. Like cmd it expands variables once and then parses the
// line, so a path whose &, (, blank or ; is not quoted breaks the command
// here as it would there.

inline const std::string BATCH_FOLDER = "C:\\Temp\\VarnowLauncher\\tmp\\";

// What the batch finds when it starts. Folders have no entry of their own: one exists only while
// some file's path lies under it. The three counters are used up as the run goes on, and paths are
// compared with their case.
struct BatchWorld {
    std::vector<std::string> args;  // %1, %2, ...
    std::set<std::string> files;  // full paths of files
    std::map<std::string, std::string> env;  // the inherited environment
    int parent_alive_checks = 0;  // tasklist finds the launcher this many times
    int failing_renames = 0;  // the first renames that fail
    int failing_copies = 0;  // the first copies that fail
};

// The outcome of a run: actions holds the logged commands in the order they ran, with the words
// they were given after expansion.
struct BatchRun {
    int exit_code = -1;
    std::vector<std::string> actions;
    std::set<std::string> files;
};

class BatchInterpreter {
public:
    explicit BatchInterpreter(BatchWorld world)
        : world_(std::move(world))
    {
    }

    BatchRun run(std::string_view text)
    {
        const std::vector<std::string> lines = crlf_lines(text);
        // Each pass handles one line and the loop ends once a command has set exit_code_. The step
        // limit turns a wait or retry loop that would spin forever into a failure, and running off
        // the last line without an exit is one too.
        for (std::size_t pc = 0, steps = 0; !exit_code_; ++steps) {
            if (pc >= lines.size() || steps > 10000)
                throw std::runtime_error("the batch runs past its end or does not end");
            next_ = pc + 1;
            const std::string low = lower(lines[pc]);
            // Skipped lines are never expanded, so a percent sign in a remark or label cannot
            // throw.
            if (!(low.empty() || low.starts_with("rem ") || low.starts_with(":") || low == "@echo off"
                    || low.starts_with("setlocal ")))
                statement(expand(lines[pc]));
            // A goto takes effect only here, after its whole line has run. The label must match a
            // full line exactly, case included, and the run goes on with the line after it.
            if (jump_) {
                const auto label = std::find(lines.begin(), lines.end(), ":" + *jump_);
                if (label == lines.end())
                    throw std::runtime_error("no label " + *jump_);
                next_ = static_cast<std::size_t>(label - lines.begin()) + 1;
                jump_.reset();
            }
            pc = next_;
        }
        return {*exit_code_, actions_, world_.files};
    }

private:
    // Arguments count from 1, and one past the last is empty: with a single argument, arg(2) gives
    // "".
    std::string arg(std::size_t n) const { return n <= world_.args.size() ? world_.args[n - 1] : ""; }

    // One pass, as cmd does it: what a variable brings in is not expanded again.
    std::string expand(const std::string& line) const
    {
        // The order of the branches matters, since %% and the %~ forms must be recognized before
        // the search for a %NAME% pair. A doubled sign becomes a single one, so %%~ff leaves here
        // as %~ff, the form the for loop in statement() later replaces. An undefined variable
        // expands to nothing.
        std::string out;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] != '%') {
                out += line[i++];
            } else if (line.compare(i, 2, "%%") == 0) {
                out += '%';
                i += 2;
            } else if (line.compare(i, 5, "%~dp0") == 0) {
                out += BATCH_FOLDER;
                i += 5;
            } else if (line.compare(i, 2, "%~") == 0 && i + 2 < line.size()
                && std::isdigit(static_cast<unsigned char>(line[i + 2]))) {
                out += arg(static_cast<std::size_t>(line[i + 2] - '0'));
                i += 3;
            } else {
                const std::size_t close = line.find('%', i + 1);
                if (close == std::string::npos)
                    throw std::runtime_error("stray percent sign: " + line);
                const auto value = world_.env.find(line.substr(i + 1, close - i - 1));
                out += value == world_.env.end() ? "" : value->second;
                i = close + 1;
            }
        }
        return out;
    }

    // True for a file or for a folder with at least one file beneath it: with only C:\a\b.txt in
    // the world, both C:\a and C:\a\b.txt exist, but C:\a\b does not.
    bool exists(const std::string& path) const
    {
        return std::any_of(world_.files.begin(), world_.files.end(),
            [&](const std::string& f) { return f == path || f.starts_with(path + "\\"); });
    }

    // Runs one expanded line by matching it against the known forms and calling itself on what
    // follows a condition, so conditions can be nested. The keywords must be lower case and the
    // paths quoted as the patterns have them; other text falls through to chain(), which refuses
    // it if it is no known command.
    void statement(const std::string& s)
    {
        static const std::regex if_exist(R"re(if (not )?exist "([^"]*)" (.+))re");
        static const std::regex if_defined(R"re(if (not )?defined ([A-Za-z_]\w*) (.+))re");
        static const std::regex if_errorlevel(R"re(if errorlevel (\d+) (.+))re");
        static const std::regex if_equal(R"re(if "([^"]*)"=="([^"]*)" (.+))re");
        static const std::regex set(R"re(set "([A-Za-z_]\w*)=([^"]*)")re");
        static const std::regex add_one(R"re(set /a "([A-Za-z_]\w*)\+=1")re");
        static const std::regex for_exe(R"re(for %([A-Za-z]) in \("([^"]*)\\\*\.exe"\) do (.+))re");
        std::smatch m;
        if (std::regex_match(s, m, if_exist)) {
            // m[1] matches only when "not" is there, so the inequality flips the test: a missing
            // file gives false != true and the rest runs.
            if (exists(m[2]) != m[1].matched)
                statement(m[3]);
        } else if (std::regex_match(s, m, if_defined)) {
            if (world_.env.contains(m[2]) != m[1].matched)
                statement(m[3]);
        } else if (std::regex_match(s, m, if_errorlevel)) {
            // As in cmd, the test is "at least": with errorlevel_ 1, "if errorlevel 0" holds as
            // well.
            if (errorlevel_ >= std::stoi(m[1]))
                statement(m[2]);
        } else if (std::regex_match(s, m, if_equal)) {
            if (m[1] == m[2])
                statement(m[3]);
        } else if (std::regex_match(s, m, set)) {
            // An empty value removes the variable, as in cmd, so a later "if defined" is false for
            // it.
            if (m[2].length() == 0)
                world_.env.erase(m[1]);
            else
                world_.env[m[1]] = m[2];
        } else if (std::regex_match(s, m, add_one)) {
            // Counts from zero when the variable is not defined: the first use gives "1", the next
            // "2".
            world_.env[m[1]] = std::to_string(std::stoi(world_.env.contains(m[1]) ? world_.env[m[1]] : "0") + 1);
        } else if (std::regex_match(s, m, for_exe)) {
            // Only files directly in the folder count: for C:\x, C:\x\a.exe is taken and
            // C:\x\sub\b.exe is not, because a backslash follows the folder part. The body runs
            // once per file with its full path put in.
            const std::string folder = m[2].str() + "\\";
            for (const std::string& file : world_.files)
                if (file.starts_with(folder) && file.find('\\', folder.size()) == std::string::npos
                    && lower(file).ends_with(".exe"))
                    statement(std::regex_replace(m[3].str(), std::regex("%~f" + m[1].str()), file));
        } else {
            chain(s);
        }
    }

    // Splits at && and | outside double quotes, drops the nul redirections,
    // and refuses any other special character that stands unquoted.
    void chain(const std::string& s)
    {
        std::vector<std::vector<std::string>> commands(1);
        std::vector<std::string> operators;
        bool quoted = false;
        bool in_word = false;
        // Gives the word being built, starting a new one if the last has ended. Calling it on a
        // quote makes "" an empty word, which the title argument of start relies on, and the
        // quotes themselves are dropped.
        const auto word = [&]() -> std::string& {
            if (!in_word)
                commands.back().emplace_back();
            in_word = true;
            return commands.back().back();
        };
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '"') {
                quoted = !quoted;
                word();
            } else if (quoted) {
                word() += c;
            } else if (c == ' ' || c == ',' || c == ';' || c == '=') {
                in_word = false;
            } else if (!in_word && (s.compare(i, 4, ">nul") == 0 || s.compare(i, 5, "2>nul") == 0)) {
                // Moves to the l of nul, and the loop's own step passes it; this serves both >nul
                // and 2>nul.
                i = s.find('l', i);
            } else if (!in_word && s.compare(i, 4, "2>&1") == 0) {
                i += 3;
            } else if (s.compare(i, 2, "&&") == 0 || c == '|') {
                operators.push_back(c == '|' ? "|" : "&&");
                i += c == '|' ? 0 : 1;
                commands.emplace_back();
                in_word = false;
            } else if (std::string_view("&<>^()").find(c) != std::string_view::npos) {
                throw std::runtime_error(std::string("unquoted '") + c + "' in: " + s);
            } else {
                word() += c;
            }
        }
        // At most one operator is accepted. A || is read as two pipes and therefore ends in the
        // exception below.
        if (operators == std::vector<std::string> {"|"}) {
            wait_check(commands[0], commands[1]);
        } else if (operators == std::vector<std::string> {"&&"}) {
            if (command(commands[0]))
                command(commands[1]);
        } else if (operators.empty()) {
            command(commands[0]);
        } else {
            throw std::runtime_error("unexpected command chain: " + s);
        }
    }

    void wait_check(const std::vector<std::string>& list, const std::vector<std::string>& search)
    {
        // Both commands must name the process in the first argument, word for word, or the check
        // would be watching something else.
        if (list != std::vector<std::string> {"tasklist", "/FI", "PID eq " + arg(1)}
            || search != std::vector<std::string> {"findstr", "/I", arg(1)})
            throw std::runtime_error("unexpected process check");
        actions_.push_back("check");
        // With parent_alive_checks at 2, three checks give 0, 0 and 1: a level of 1 means the
        // launcher is gone.
        errorlevel_ = world_.parent_alive_checks-- > 0 ? 0 : 1;
    }

    // The file commands act on `world_.files`; ren and copy fail as often as
    // the world says. A rename that works leaves ERRORLEVEL as it was, as in cmd.
    bool command(const std::vector<std::string>& w)
    {
        // The count includes the command's own name, and the flags must follow it directly in this
        // order.
        const auto expect = [&](std::size_t count, const std::vector<std::string>& flags) {
            if (w.size() != count || !std::equal(flags.begin(), flags.end(), w.begin() + 1))
                throw std::runtime_error("unexpected form of " + w.at(0));
        };
        const std::string name = lower(w.at(0));
        if (name == "goto") {
            expect(2, {});
            jump_ = w[1];
        } else if (name == "exit") {
            expect(3, {"/b"});
            exit_code_ = std::stoi(w[2]);
        } else if (name == "timeout") {
            expect(4, {"/t"});
            actions_.push_back("timeout " + w[2]);
        } else if (name == "ren") {
            expect(3, {});
            actions_.push_back("ren " + w[1] + " -> " + w[2]);
            if (w[2].find('\\') != std::string::npos)
                throw std::runtime_error("ren takes a bare new name");
            // The counter is tested first, so a planned failure is used up even when the file is
            // missing.
            if (world_.failing_renames-- > 0 || !world_.files.contains(w[1])) {
                errorlevel_ = 1;
                return false;
            }
            world_.files.erase(w[1]);
            // Keeps the folder of the old path: C:\a\b.exe renamed to c.exe becomes C:\a\c.exe.
            world_.files.insert(w[1].substr(0, w[1].rfind('\\') + 1) + w[2]);
        } else if (name == "copy") {
            expect(4, {"/Y"});
            actions_.push_back("copy " + w[2] + " -> " + w[3]);
            // Unlike ren, copy sets the level on success too, clearing an earlier failure.
            errorlevel_ = world_.failing_copies-- > 0 || !world_.files.contains(w[2]) ? 1 : 0;
            if (errorlevel_ != 0)
                return false;
            world_.files.insert(w[3]);
        } else if (name == "del") {
            expect(4, {"/f", "/q"});
            actions_.push_back("del " + w[3]);
            world_.files.erase(w[3]);
        } else if (name == "rd") {
            expect(4, {"/s", "/q"});
            actions_.push_back("rd " + w[3]);
            std::erase_if(world_.files, [&](const std::string& f) { return f.starts_with(w[3] + "\\"); });
        } else if (name == "xcopy") {
            // w[1] and w[2] are compared with themselves, so only the five switches are really
            // checked.
            expect(8, {w[1], w[2], "/E", "/I", "/H", "/R", "/Y"});
            actions_.push_back("xcopy " + w[1] + " -> " + w[2]);
            errorlevel_ = 1;
            // Walks a copy of the set because the loop inserts into the real one. The level stays
            // 1 when nothing lies under the source.
            for (const std::string& file : std::set<std::string>(world_.files))
                if (file.starts_with(w[1] + "\\")) {
                    world_.files.insert(w[2] + file.substr(w[1].size()));
                    errorlevel_ = 0;
                }
        } else if (name == "start") {
            expect(5, {"", "/D"});
            actions_.push_back("start " + w[4] + " in " + w[3]);
        } else if (name == "cscript") {
            std::string call = "cscript";
            // The angle brackets show where each word begins and ends, so a path split at a blank
            // is visible in the log.
            for (std::size_t i = 1; i < w.size(); ++i)
                call += " <" + w[i] + ">";
            actions_.push_back(call);
        } else {
            throw std::runtime_error("unknown command " + w.at(0));
        }
        return true;
    }

    BatchWorld world_;
    std::vector<std::string> actions_;
    int errorlevel_ = 0;
    std::size_t next_ = 0;
    // Set by goto, and cleared by run() once the jump is made.
    std::optional<std::string> jump_;
    std::optional<int> exit_code_;
};

}  // namespace varnow::test::batch
