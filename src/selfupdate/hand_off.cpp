#include "selfupdate/hand_off.h"

#include "platform/files.h"
#include "platform/path_text.h"
#include "selfupdate/updater_files.h"

#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace varnow {

namespace {

std::string parameter_text(const platform::UpdaterStart& update)
{
    std::string text;
    for (const std::string& parameter : update.parameters) {
        if (!text.empty())
            text += ' ';
        text += _q(parameter);
    }
    return text;
}

std::string doubled_quotes(std::string_view text)
{
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '"')
            doubled += '"';
    }
    return doubled;
}

std::string batch_argument(std::string_view text)
{
    std::string argument = "\"";
    for (char c : text)
        argument += c == '%' ? '?' : c;
    return argument + "\"";
}

void append_log_line(const fs::path& log, const std::string& line)
{
    write_updater_file(log, line + "\r\n", WriteMode::append);
}

// Whether the updater started first has begun: it makes the start mark as its
// first act. Waits up to `wait` for the mark, then makes it for the launcher,
// so that an updater beginning after all ends without a change. A mark that
// cannot be made for another reason counts as made by the updater: two
// updaters at once would be worse than none.
bool updater_began(const fs::path& mark, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::error_code ec;
    while (!fs::exists(mark, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            try {
                return !platform::create_new_file(mark);
            } catch (const std::system_error&) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

std::string _q(std::string_view text)
{
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\')
        ++trailing;
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in the
    // same text built with operator+.
    std::string quoted;
    quoted.reserve(text.size() + trailing + 2);
    quoted += '"';
    quoted.append(text);
    quoted.append(trailing, '\\');
    quoted += '"';
    return quoted;
}

fs::path update_log_path(const fs::path& updater_dir, std::string_view version)
{
    return updater_dir / path_from_utf8("launcher_update_" + std::string(version) + ".log");
}

std::string batch_arguments(const platform::UpdaterStart& update, bool administrator)
{
    std::string text;
    for (const std::string& parameter : update.parameters)
        text += batch_argument(parameter) + " ";
    text += batch_argument(path_to_utf8(update.staged_executable)) + " ";
    text += batch_argument(path_to_utf8(update.log_file)) + " ";
    text += batch_argument(update.staged_sha256) + " ";
    text += batch_argument(administrator ? "administrator" : "user");
    return text;
}

std::string powershell_arguments(const platform::UpdaterStart& update, bool administrator)
{
    std::string text = "-NoProfile -ExecutionPolicy Bypass -File \""
        + doubled_quotes(path_to_utf8(update.updater_dir / UPDATER_PS1_NAME)) + "\" " + parameter_text(update);
    // Named, because PowerShell drops an empty argument of -File.
    text += " -Log " + _q(path_to_utf8(update.log_file));
    if (!update.staged_sha256.empty())
        text += " -Sha256 " + update.staged_sha256;
    if (administrator)
        text += " -Rights administrator";
    return text;
}

HandOff hand_off_to_updater(
    platform::Platform& platform, const platform::UpdaterStart& update, std::chrono::milliseconds begin_wait) noexcept
{
    const std::string batch = path_to_utf8(update.updater_dir / UPDATER_BAT_NAME);
    bool administrator = false;
    // The command processor removes the outer pair of quotes of a /c command
    // that begins with one; the batch path and each argument keep their own.
    const auto batch_command
        = [&] { return "/d /c \"\"" + batch + "\" " + batch_arguments(update, administrator) + "\""; };
    const std::string log = path_to_utf8(update.log_file);
    const auto launched = [&] {
        return administrator
            ? "Updater launched; it asks for administrator rights to replace the launcher; logs: " + log
            : "Updater launched (no-elevate); logs: " + log;
    };
    try {
        platform::UpdaterStart powershell = update;
        powershell.began_mark
            = updater_began_mark(update.updater_dir, update.parameters.empty() ? "" : update.parameters.front());
        // A mark of an earlier launcher of the same process id would stand
        // for this one's.
        std::error_code ec;
        fs::remove(powershell.began_mark, ec);
        // The updater always runs as this user, so that the new launcher
        // does too. Where this user cannot replace the launcher, the updater
        // has the executable replaced with administrator rights, and nothing
        // else (selfupdate/administrator_swap.h). A source update has no
        // executable to do that with and is copied as this user.
        const std::string target = update.parameters.size() > 4 ? update.parameters[4] : std::string();
        administrator
            = !update.staged_executable.empty() && !platform.can_replace_in(update.working_dir, path_from_utf8(target));
        append_log_line(update.log_file,
            administrator
                ? "The launcher's folder or executable cannot be changed by this user; the updater runs as "
                  "this user and asks for administrator rights to replace the executable"
                : "The launcher's folder can be written by this user; starting the updater without elevation");
        const long result
            = platform.shell_execute("powershell.exe", powershell_arguments(update, administrator), powershell);
        if (result > 32 && updater_began(powershell.began_mark, begin_wait)) {
            append_log_line(update.log_file, "ShellExecuteW open succeeded: res=" + std::to_string(result));
            return {launched()};
        }
        append_log_line(update.log_file,
            result > 32 ? "ShellExecuteW open succeeded: res=" + std::to_string(result)
                    + ", but the PowerShell updater did not begin; trying the batch updater"
                        : "ShellExecuteW open failed/res=" + std::to_string(result) + "; falling back");
        // Not redirected: the batch appends its own lines to the update log,
        // and a second writer there would have it refused for sharing.
        platform.start_command_processor(batch_command(), update, false);
        return {launched()};
    } catch (...) {
        // Whatever failed above, one plain start remains.
    }
    try {
        platform.start_command_processor(batch_command(), update, false);
        return {"Updater launched (fallback)."};
    } catch (...) {
        return {"Failed to launch updater."};
    }
}

}  // namespace varnow
