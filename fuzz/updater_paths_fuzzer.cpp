// The path texts handed to the updaters. The PowerShell updater reads its
// arguments by the C runtime's rules, and the batch updater by the command
// processor's: what the launcher writes must read back as the paths it meant.
//
// Windows paths hold no control character and none of " < > | ? *, and the
// round trips are checked on such texts (a question mark is what a percent
// sign travels as, so it cannot stand for itself). For any text, _q must
// still have its documented form. hand_off_to_updater is driven through the
// results of the shell's start with a platform that starts nothing, with and
// without the rights to replace the launcher, and each command line it builds
// is read back.

#include "fuzz_support.h"

#include "platform/path_text.h"
#include "platform/platform.h"
#include "selfupdate/hand_off.h"
#include "selfupdate/updater_files.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varnow {
namespace {

using fuzz::literal;
using Arguments = std::vector<std::string>;

std::string describe(const Arguments& arguments)
{
    std::string text = "[";
    for (const std::string& argument : arguments)
        text += " " + literal(argument);
    return text + " ]";
}

// The arguments after the program name by the C runtime's rules: blanks and
// tabs separate arguments outside quotes; 2n backslashes before a quote are n
// backslashes and the quote opens or closes a quoted part; 2n+1 backslashes
// before a quote are n backslashes and a literal quote; other backslashes are
// literal; inside a quoted part, "" is a literal quote.
Arguments c_runtime_arguments(std::string_view line)
{
    Arguments arguments;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return arguments;
        std::string argument;
        bool quoted_part = false;
        while (i < line.size() && (quoted_part || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted_part && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    quoted_part = !quoted_part;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && backslashes == 0)
                    argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

// The batch parameters %1, %2, ... as the command processor cuts them: blanks,
// tabs, commas, semicolons and equal signs separate them outside double
// quotes, and the quotes stay part of the parameter.
Arguments batch_parameters(std::string_view line)
{
    const auto separates = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; };
    Arguments parameters;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && separates(line[i]))
            ++i;
        if (i == line.size())
            return parameters;
        std::string parameter;
        bool quoted_part = false;
        for (; i < line.size() && (quoted_part || !separates(line[i])); ++i) {
            if (line[i] == '"')
                quoted_part = !quoted_part;
            parameter += line[i];
        }
        parameters.push_back(std::move(parameter));
    }
}

// What the batch updater makes of one parameter: %~N drops the surrounding
// quotes, then each question mark turns back into a percent sign.
std::optional<std::string> batch_value(std::string_view parameter)
{
    if (parameter.size() < 2 || parameter.front() != '"' || parameter.back() != '"')
        return std::nullopt;
    std::string value(parameter.substr(1, parameter.size() - 2));
    for (char& c : value) {
        if (c == '?')
            c = '%';
    }
    return value;
}

bool can_be_windows_path(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"<>|?*").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The text with every character that no Windows path holds left out.
std::string windows_path_text(std::string_view text)
{
    std::string kept;
    for (const char c : text) {
        if (can_be_windows_path(std::string_view(&c, 1)))
            kept += c;
    }
    return kept;
}

void check_quote(std::string_view text)
{
    const std::string q = _q(text);
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\')
        ++trailing;
    FUZZ_CHECK(q == "\"" + std::string(text) + std::string(trailing, '\\') + "\"", literal(text));
    if (text.find('"') == std::string_view::npos && text.find('\0') == std::string_view::npos)
        FUZZ_CHECK(c_runtime_arguments(q) == Arguments {std::string(text)}, literal(text) + " -> " + literal(q));
}

// Checks `line` as the batch updater's parameters: the update's five
// parameters, the staged executable, the log file, its SHA-256 and who
// replaces it.
void check_batch_parameters(std::string_view line, const platform::UpdaterStart& update, bool administrator)
{
    FUZZ_CHECK(line.find('%') == std::string_view::npos, literal(line));
    Arguments expected = update.parameters;
    expected.push_back(path_to_utf8(update.staged_executable));
    expected.push_back(path_to_utf8(update.log_file));
    expected.push_back(update.staged_sha256);
    expected.push_back(administrator ? "administrator" : "user");
    const Arguments parameters = batch_parameters(line);
    FUZZ_CHECK(parameters.size() == expected.size(), literal(line) + " " + describe(parameters));
    for (std::size_t i = 0; i < parameters.size(); ++i)
        FUZZ_CHECK(batch_value(parameters[i]) == expected[i], literal(line) + " at " + std::to_string(i));
}

// Starts nothing: the shell's start answers with the result given, the
// launcher's folder is writable or not as given, and the command processor
// start fails when asked to.
class RecordingPlatform final : public platform::Platform {
public:
    struct ShellStart {
        std::string file;
        std::string arguments;
    };

    long shell_result = 42;
    bool folder_writable = false;
    bool command_processor_fails = false;
    std::vector<ShellStart> shell_calls;
    std::vector<std::string> command_lines;

    void set_app_user_model_id(std::string_view) override { }
    bool set_native_window_icon(std::uintptr_t, const fs::path&) override { return false; }
    bool set_taskbar_progress(std::uintptr_t, const platform::TaskbarProgress&) override { return false; }
    std::unique_ptr<platform::ChildProcess> start_process(const fs::path&, const fs::path&) override
    {
        throw std::logic_error("the hand-off starts no process directly");
    }
    void run_taskkill(const std::vector<std::string>&) override { }
    void open_folder(const fs::path&) override { }
    long shell_execute(const std::string& file, const std::string& arguments, const platform::UpdaterStart&) override
    {
        shell_calls.push_back({file, arguments});
        return shell_result;
    }
    void start_command_processor(const std::string& arguments, const platform::UpdaterStart&, bool) override
    {
        command_lines.push_back(arguments);
        if (command_processor_fails)
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "cmd.exe");
    }
    bool allow_set_foreground(std::int64_t) override { return true; }
    bool runs_from_folder(const fs::path&) override { return false; }
    bool can_replace_in(const fs::path&, const fs::path&) override { return folder_writable; }
};

void check_hand_off(FuzzedDataProvider& provider, const platform::UpdaterStart& update)
{
    RecordingPlatform platform;
    constexpr long RESULTS[] = {42, 2, 32, 33, 0};
    platform.shell_result = provider.PickValueInArray(RESULTS);
    platform.command_processor_fails = provider.ConsumeBool();
    platform.folder_writable = provider.ConsumeBool();
    std::error_code ec;
    fs::remove(update.log_file, ec);

    hand_off_to_updater(platform, update);
    const std::string context = describe(update.parameters);
    const bool administrator = !platform.folder_writable && !update.staged_executable.empty();

    // One start, as this user, of PowerShell with the script, the five
    // parameters and the named ones.
    FUZZ_CHECK(platform.shell_calls.size() == 1, context);
    const std::string ps1 = path_to_utf8(update.updater_dir / UPDATER_PS1_NAME);
    Arguments expected {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", ps1};
    expected.insert(expected.end(), update.parameters.begin(), update.parameters.end());
    expected.insert(expected.end(), {"-Log", path_to_utf8(update.log_file)});
    if (!update.staged_sha256.empty())
        expected.insert(expected.end(), {"-Sha256", update.staged_sha256});
    if (administrator)
        expected.insert(expected.end(), {"-Rights", "administrator"});
    FUZZ_CHECK(platform.shell_calls[0].file == "powershell.exe", context);
    FUZZ_CHECK(c_runtime_arguments(platform.shell_calls[0].arguments) == expected,
        literal(platform.shell_calls[0].arguments) + " " + describe(expected));
    const std::string bat = path_to_utf8(update.updater_dir / UPDATER_BAT_NAME);

    // "/d /c" and the command in a pair of quotes that the command processor
    // removes; inside them the batch's own path in quotes, then its parameters.
    constexpr std::string_view PREFIX = "/d /c \"";
    for (const std::string& line : platform.command_lines) {
        FUZZ_CHECK(line.starts_with(PREFIX) && line.size() > PREFIX.size() && line.back() == '"', literal(line));
        const std::string_view command = std::string_view(line).substr(PREFIX.size(), line.size() - PREFIX.size() - 1);
        const std::string batch_item = "\"" + bat + "\" ";
        FUZZ_CHECK(command.starts_with(batch_item), literal(line));
        check_batch_parameters(command.substr(batch_item.size()), update, administrator);
    }
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    FuzzedDataProvider provider(data, size);

    check_quote(provider.ConsumeRandomLengthString(128));

    platform::UpdaterStart update;
    for (int i = 0; i < 5; ++i)
        update.parameters.push_back(windows_path_text(provider.ConsumeRandomLengthString(64)));
    update.updater_dir = path_from_utf8(windows_path_text(provider.ConsumeRandomLengthString(64)));
    update.staged_executable = path_from_utf8(windows_path_text(provider.ConsumeRandomLengthString(64)));
    // The hand-off appends to the log file, so it stays in the scratch folder;
    // batch_arguments alone takes any log path.
    update.log_file = path_from_utf8(windows_path_text(provider.ConsumeRandomLengthString(64)));
    update.staged_sha256 = provider.ConsumeBool() ? std::string(64, 'e') : std::string();
    for (const bool administrator : {false, true})
        check_batch_parameters(batch_arguments(update, administrator), update, administrator);

    update.log_file = fuzz::ScratchFolder::path() / "launcher_update.log";
    check_hand_off(provider, update);
    return 0;
}
