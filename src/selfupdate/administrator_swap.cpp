/*
 * Replaces the launcher executable with a staged one through two cooperating processes, and puts
 * the old one back when the new one does not keep running. The process with the user's rights
 * starts an elevated step, watches the target until it has the staged size and digest, starts it
 * and writes a verdict. The elevated step moves a checked copy into place, keeps the old
 * executable as a backup and polls for that verdict. They communicate through the target, the
 * verdict file and the step's exit status, so both must agree on the verdict words and status
 * codes.
 */
#include "selfupdate/administrator_swap.h"

#include "platform/elevated_start.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "selfupdate/updater_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace varnow {

namespace {

constexpr std::string_view KEEP = "keep";
constexpr std::string_view PUT_BACK = "put back";

bool is_sha256(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Digests are compared as exact text and is_sha256 accepts only lower case, so a digest given as
// "AB12..." must become "ab12..." first.
std::string lower_case(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A missing file yields empty text. Sixteen bytes are enough for either verdict, and longer
// content is cut to a text that matches neither.
std::string read_small_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char text[16] {};
    in.read(text, sizeof text);
    return std::string(text, static_cast<std::size_t>(in.gcount()));
}

void append_log_line(const fs::path& log, const std::string& line) noexcept
{
    try {
        write_updater_file(log, line + "\r\n", WriteMode::append);
    } catch (...) {
        // The update goes on without its log.
    }
}

// Whether `file` holds the bytes whose SHA-256 is `sha256`, `size` long.
bool holds(const AdministratorSwapTools& tools, const fs::path& file, std::uintmax_t size, const std::string& sha256)
{
    // The size is compared first, so an absent target or one of another length is turned down
    // without hashing it.
    std::error_code ec;
    if (fs::file_size(file, ec) != size || ec)
        return false;
    try {
        return tools.sha256(file) == sha256;
    } catch (...) {
        // A file that cannot be hashed counts as not matching, which lets the polling caller
        // simply ask again.
        return false;
    }
}

// Renames `from` to `to`, replacing it, with the tries of a locked file.
bool rename_with_tries(const AdministratorSwapTools& tools, const fs::path& from, const fs::path& to)
{
    // The first try is made whatever `tries` says, and no wait follows the last: with 3 tries
    // there are three renames and two waits.
    for (int attempt = 1;; ++attempt) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (!ec)
            return true;
        if (attempt >= tools.tries)
            return false;
        std::this_thread::sleep_for(tools.retry_wait);
    }
}

// The elevated step.
int replace_executable(const fs::path& target, const fs::path& staged, const std::string& sha256,
    const fs::path& verdict, const AdministratorSwapTools& tools)
{
    // Copy and backup lie beside the target, so putting either in place is a rename within one
    // folder and not another copy.
    const fs::path copy = path_with_suffix(target, ".new");
    const fs::path backup = path_with_suffix(target, ".bak");
    std::error_code ec;
    fs::remove(copy, ec);
    // Copied first and checked afterwards: from here on the user cannot
    // change the bytes that are checked.
    if (!fs::copy_file(staged, copy, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(copy, ec);
        return SWAP_CANNOT_COPY;
    }
    std::string digest;
    try {
        digest = tools.sha256(copy);
    } catch (...) {
    }
    // If hashing threw, `digest` is still empty and differs from the expected one, so an
    // unreadable copy is refused here as well.
    if (digest != sha256) {
        fs::remove(copy, ec);
        return SWAP_DIGEST_DIFFERS;
    }
    // An earlier update's backup can be the image of a step still running;
    // the rename below then replaces it or keeps trying.
    fs::remove(backup, ec);
    // This step was started from `target` itself. Windows lets the file of a running program be
    // renamed but not overwritten, so the old executable has to move aside before the copy can
    // take its name.
    if (!rename_with_tries(tools, target, backup)) {
        fs::remove(copy, ec);
        return SWAP_TARGET_LOCKED;
    }
    fs::rename(copy, target, ec);
    if (ec) {
        // At this point nothing bears the target's name, so the old executable is moved back
        // before the step reports failure.
        fs::rename(backup, target, ec);
        fs::remove(copy, ec);
        return SWAP_CANNOT_MOVE_IN;
    }

    const auto deadline = std::chrono::steady_clock::now() + tools.verdict_wait;
    std::string answer;
    // Only a complete verdict ends the loop early; a missing or half-written file, say "put", is
    // read again after the next pause.
    while (answer != KEEP && answer != PUT_BACK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(tools.poll_interval);
        answer = read_small_file(verdict);
    }
    // Running out of time counts as KEEP: only an explicit PUT_BACK undoes the replacement.
    if (answer != PUT_BACK) {
        // On Windows the backup is this step's own image and stays until the
        // next update's step removes it.
        fs::remove(backup, ec);
        return SWAP_KEPT;
    }
    // The new launcher has ended; it may hold its file for a moment longer.
    return rename_with_tries(tools, backup, target) ? SWAP_PUT_BACK : SWAP_CANNOT_PUT_BACK;
}

std::string failure_text(int status)
{
    switch (status) {
    case SWAP_CANNOT_COPY:
        return "the staged executable could not be copied beside it";
    case SWAP_DIGEST_DIFFERS:
        return "the copy of the staged executable does not have the SHA-256 it was staged with";
    case SWAP_TARGET_LOCKED:
        return "it stays locked";
    case SWAP_CANNOT_MOVE_IN:
        return "the new executable could not be moved into its place";
    default:
        return "the step with administrator rights ended with status " + std::to_string(status);
    }
}

// The first command, as the user.
int update_with_administrator_rights(const fs::path& target, const fs::path& staged, const std::string& sha256,
    const fs::path& log, const AdministratorSwapTools& tools)
{
    const fs::path folder = target.parent_path();
    const auto start_previous = [&] {
        try {
            tools.start_process(target, folder);
        } catch (const std::exception& error) {
            append_log_line(log, std::string("Updater: the previous launcher could not be started: ") + error.what());
        }
    };
    const fs::path verdict = verdict_file(log);
    std::error_code ec;
    // A verdict left from an earlier run must go before the step starts, or the step would take it
    // as the answer for this one.
    fs::remove(verdict, ec);
    const std::uintmax_t size = fs::file_size(staged, ec);
    if (ec) {
        append_log_line(log, "Updater: the staged executable is missing.");
        start_previous();
        return 1;
    }

    append_log_line(log, "Updater: asking for administrator rights to replace the launcher executable.");
    std::unique_ptr<platform::ChildProcess> step;
    try {
        step = tools.start_elevated(
            target, {std::string(REPLACE_EXECUTABLE), path_to_utf8(staged), sha256, path_to_utf8(verdict)});
    } catch (const std::exception& error) {
        append_log_line(log,
            std::string("Updater: the step with administrator rights could not be started (") + error.what()
                + "); the previous launcher is started again.");
        start_previous();
        return 1;
    }
    // A null step means the user declined, which is told apart from a start that failed and threw.
    if (!step) {
        append_log_line(log, "Updater: administrator rights were declined; the previous launcher is started again.");
        start_previous();
        return 1;
    }

    // The target's content is the signal that the swap is done, since the step stays alive
    // afterwards to wait for the verdict. Between the step's two renames the target is absent,
    // which just means another round.
    while (!holds(tools, target, size, sha256)) {
        const std::optional<int> status = step->poll();
        // The second check covers a step that replaced the file and ended after the loop's own
        // check; its exit alone must not be read as failure.
        if (status && !holds(tools, target, size, sha256)) {
            append_log_line(log,
                "Updater: the launcher executable was not replaced: " + failure_text(*status)
                    + "; the previous launcher is started again.");
            start_previous();
            return 1;
        }
        std::this_thread::sleep_for(tools.poll_interval);
    }

    bool running = false;
    try {
        // The new launcher counts as running if it has not ended within `health_wait`. One that
        // cannot be started leaves `running` false and is put back like one that ended early.
        running = !tools.start_process(target, folder)->wait(tools.health_wait);
    } catch (const std::exception&) {
    }
    try {
        write_updater_file(verdict, running ? KEEP : PUT_BACK, WriteMode::replace);
    } catch (const std::exception&) {
        // Without a verdict the step keeps the new executable after its wait.
    }
    // Allows for the step's whole wait for a verdict plus its repeated renames, so that its final
    // status can be read below.
    step->wait(tools.verdict_wait + tools.tries * tools.retry_wait);
    if (running) {
        append_log_line(log, "Updater: the new launcher is running.");
        return 0;
    }
    append_log_line(log,
        "Updater: the new launcher was not running "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tools.health_wait).count())
            + " seconds after its start; the previous launcher is put back.");
    const std::optional<int> status = step->poll();
    // An empty status, from a step that has not ended, does not equal SWAP_PUT_BACK, so the
    // previous launcher is started only once the step has reported it back in place.
    if (status == SWAP_PUT_BACK) {
        start_previous();
    } else {
        append_log_line(
            log, "Updater: the previous launcher could not be put back; it stays beside it with the ending .bak.");
    }
    fs::remove(verdict, ec);
    return 1;
}

}  // namespace

fs::path verdict_file(const fs::path& log)
{
    return path_with_suffix(log, ".verdict");
}

bool is_administrator_swap_command(const std::vector<std::string_view>& arguments)
{
    return !arguments.empty()
        && (arguments.front() == UPDATE_WITH_ADMINISTRATOR_RIGHTS || arguments.front() == REPLACE_EXECUTABLE);
}

AdministratorSwapTools system_administrator_swap_tools(std::function<std::string(const fs::path&)> sha256)
{
    const std::shared_ptr<platform::Platform> platform = platform::make_system_platform();
    AdministratorSwapTools tools;
    tools.sha256 = std::move(sha256);
    tools.start_elevated = platform::start_elevated;
    // The lambda holds the shared pointer, so the platform object lives as long as any copy of
    // these tools.
    tools.start_process = [platform](const fs::path& executable, const fs::path& folder) {
        return platform->start_process(executable, folder);
    };
    return tools;
}

// Nullopt tells the caller that the arguments are not for this code; any other result is an exit
// status. `self` is the executable to be replaced in both roles.
std::optional<int> run_administrator_swap_command(
    const std::vector<std::string_view>& arguments, const fs::path& self, const AdministratorSwapTools& tools) noexcept
{
    if (!is_administrator_swap_command(arguments))
        return std::nullopt;
    if (arguments.size() != 4)
        return SWAP_USAGE;
    try {
        const fs::path staged = path_from_utf8(arguments[1]);
        const std::string sha256 = lower_case(arguments[2]);
        // The last argument depends on the role: the log for the user's process, the verdict file
        // for the elevated step.
        const fs::path file = path_from_utf8(arguments[3]);
        if (!is_sha256(sha256) || staged.empty() || file.empty())
            return SWAP_USAGE;
        if (arguments.front() == REPLACE_EXECUTABLE)
            return replace_executable(self, staged, sha256, file, tools);
        return update_with_administrator_rights(self, staged, sha256, file, tools);
    } catch (...) {
        return 1;
    }
}

}  // namespace varnow
