// The program's arguments: which command they name, and every way of getting
// them wrong that must end in the usage text rather than in a command.
#include "app/command_line.h"
#include "app/stderr_job_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using varnow::CommandKind;
using varnow::CommandRequest;
using varnow::parse_command_line;

namespace {

// One row of the table: the arguments without the program's name, and the request they must give.
// The defaults let a row stop after its last interesting field, so new fields belong at the end,
// or the positional rows below would shift.
struct Case {
    std::vector<std::string_view> arguments;
    CommandKind kind;
    std::string version {};
    bool json = false;
    // For a usage error: a part of its message.
    std::string error {};
    bool yes = false;
};

class CommandLineTest : public ::testing::TestWithParam<Case> { };

TEST_P(CommandLineTest, ReadsTheCommand)
{
    const Case& c = GetParam();
    const CommandRequest request = parse_command_line(c.arguments);
    // The fields are compared for usage errors too. Their rows leave version, json and yes at the
    // defaults, so "--install 1.0 --json" must come back with no version and json false, carrying
    // nothing over from the half that was read.
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.version, c.version);
    EXPECT_EQ(request.json, c.json);
    EXPECT_EQ(request.yes, c.yes);
    // Only a part of the message is fixed, which leaves its wording free to grow; a request that
    // parsed must have no message at all.
    if (c.kind == CommandKind::usage_error)
        EXPECT_NE(request.error.find(c.error), std::string::npos) << request.error;
    else
        EXPECT_EQ(request.error, "");
}

// Rows come in pairs where order or spelling must not matter, such as --list with --json on either
// side, or a version after a blank or an equals sign. An option is not taken for a missing
// version: "--repair --yes" asks for a VERSION, and so does an empty one in "--install=".
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest,
    ::testing::Values(Case {{}, CommandKind::window}, Case {{"--help"}, CommandKind::help},
        Case {{"-h"}, CommandKind::help}, Case {{"--list"}, CommandKind::list},
        Case {{"--list", "--json"}, CommandKind::list, "", true},
        Case {{"--json", "--list"}, CommandKind::list, "", true},
        Case {{"--install", "1.2.0"}, CommandKind::install, "1.2.0"},
        Case {{"--install=2.0-rc1"}, CommandKind::install, "2.0-rc1"},
        Case {{"--launch", "1.0"}, CommandKind::launch, "1.0"}, Case {{"--verify", "1.0"}, CommandKind::verify, "1.0"},
        Case {{"--repair", "1.0"}, CommandKind::repair, "1.0"},
        Case {{"--repair", "1.0", "--yes"}, CommandKind::repair, "1.0", false, "", true},
        Case {{"--yes", "--repair=1.0"}, CommandKind::repair, "1.0", false, "", true},
        Case {{"--verify", "1.0", "--yes"}, CommandKind::usage_error, "", false, "--yes goes only with --repair"},
        Case {{"--repair", "--yes"}, CommandKind::usage_error, "", false, "--repair needs a VERSION"},
        Case {{"--yes=1"}, CommandKind::usage_error, "", false, "Unknown option: --yes=1"},
        Case {{"--frobnicate"}, CommandKind::usage_error, "", false, "Unknown option: --frobnicate"},
        Case {{"1.0"}, CommandKind::usage_error, "", false, "Unknown option: 1.0"},
        Case {{"--install"}, CommandKind::usage_error, "", false, "--install needs a VERSION"},
        Case {{"--install="}, CommandKind::usage_error, "", false, "--install needs a VERSION"},
        Case {{"--launch", "--json"}, CommandKind::usage_error, "", false, "--launch needs a VERSION"},
        Case {{"--install", "1.0", "--launch", "1.0"}, CommandKind::usage_error, "", false, "cannot be combined"},
        Case {{"--list", "--list"}, CommandKind::usage_error, "", false, "cannot be combined"},
        Case {{"--install", "1.0", "--json"}, CommandKind::usage_error, "", false, "--json goes only with --list"},
        Case {{"--json"}, CommandKind::usage_error, "", false, "--json goes only with --list"},
        Case {{"--list=x"}, CommandKind::usage_error, "", false, "--list takes no value"},
        Case {{"--install", "1.0", "extra"}, CommandKind::usage_error, "", false, "Unknown option: extra"}));

TEST(UsageText, NamesEveryCommandAndEveryExitStatus)
{
    const std::string text = varnow::usage_text("VarnowLauncher");
    // The statuses are searched with the blanks around them, so that a digit elsewhere in the
    // text, as in a version, does not count as a match.
    for (const char* part : {"VarnowLauncher --list [--json]", "VarnowLauncher --install VERSION",
             "VarnowLauncher --launch VERSION", "VarnowLauncher --verify VERSION",
             "VarnowLauncher --repair VERSION [--yes]", "VarnowLauncher --help", "  0  ", "  1  ", "  2  ", "  3  ",
             "  4  ", "  5  another launcher is running", "  130  Ctrl-C stopped the command"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

// Tells the lines written to a scratch file.
std::vector<std::string> lines_of(std::FILE* file)
{
    // The file was just written, so its position is at the end; rewinding also makes the change
    // from writing to reading allowed on the same stream.
    std::rewind(file);
    std::vector<std::string> lines;
    char buffer[256];
    // A line longer than 255 bytes would come back in several pieces; the lines tested here are
    // far shorter.
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// However many pieces arrive, the terminal gets a line at most every quarter
// of a second, and always the end.
TEST(StderrJobEvents, ThrottlesProgressAndTellsTheEnd)
{
    // The scratch file is removed by the system when it is closed, so the lines are read out
    // before fclose.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    constexpr std::uint64_t TOTAL = 200000;
    // Taken before the events object exists, so that the measured time covers every line it may
    // write and the limit below is not too tight.
    const auto started = std::chrono::steady_clock::now();
    {
        // The inner scope ends the object before its file is read back.
        varnow::StderrJobEvents events(file);
        events.status("Downloading 1.0…");
        for (std::uint64_t done = 1; done <= TOTAL; ++done)
            events.progress(done, TOTAL);
        // Logged after the last progress call, so the 100% line must already stand before it.
        events.log("Retrying");
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const std::vector<std::string> lines = lines_of(file);
    std::fclose(file);

    // Stops the test here if lines are missing, since the index size() - 2 below needs them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Downloading 1.0…");
    EXPECT_EQ(lines[lines.size() - 2], "Downloading 1.0… 100%");
    EXPECT_EQ(lines.back(), "Retrying");
    // Whole quarters only: 600 ms gives 2, which allows at most 3 + 2 + 1 = 6 lines for 200000
    // calls.
    const auto quarters = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 250;
    // The status, the log line, the end and one line per quarter second begun.
    EXPECT_LE(static_cast<long long>(lines.size()), 3 + quarters + 1) << lines.size() << " lines";
    // Leaves out the first line, the bare status, and the last, the log text; whatever lies
    // between must be the status followed by a blank and its progress.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("Downloading 1.0… ")) << lines[i];
}

}  // namespace
