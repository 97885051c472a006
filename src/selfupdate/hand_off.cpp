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

std::string batch_arguments(const platform::UpdaterStart& update, bool elevated)
{
    std::string text;
    for (const std::string& parameter : update.parameters)
        text += batch_argument(parameter) + " ";
    text += batch_argument(path_to_utf8(update.staged_executable)) + " ";
    text += batch_argument(path_to_utf8(update.log_file)) + " ";
    text += batch_argument(elevated ? "elevated" : "");
    return text;
}

HandOff hand_off_to_updater(
    platform::Platform& platform, const platform::UpdaterStart& update, std::chrono::milliseconds begin_wait) noexcept
{
    const std::string batch = path_to_utf8(update.updater_dir / UPDATER_BAT_NAME);
    // The command processor removes the outer pair of quotes of a /c command
    // that begins with one; the batch path and each argument keep their own.
    const auto batch_command
        = [&](bool elevated) { return "/d /c \"\"" + batch + "\" " + batch_arguments(update, elevated) + "\""; };
    try {
        const std::string log = path_to_utf8(update.log_file);
        const std::string powershell_arguments = "-NoProfile -ExecutionPolicy Bypass -File \""
            + doubled_quotes(path_to_utf8(update.updater_dir / UPDATER_PS1_NAME)) + "\" " + parameter_text(update);
        platform::UpdaterStart powershell = update;
        powershell.began_mark
            = updater_began_mark(update.updater_dir, update.parameters.empty() ? "" : update.parameters.front());
        // A mark of an earlier launcher of the same process id would stand
        // for this one's.
        std::error_code ec;
        fs::remove(powershell.began_mark, ec);
        // Administrator rights only when this user cannot replace the
        // launcher: a per-user install updates without a prompt.
        const std::string target = update.parameters.size() > 4 ? update.parameters[4] : std::string();
        const bool elevate = !platform.can_replace_in(update.working_dir, path_from_utf8(target));
        append_log_line(update.log_file,
            elevate
                ? "The launcher's folder or executable cannot be changed by this user; asking for administrator rights"
                : "The launcher's folder can be written by this user; starting the updater without elevation");
        const platform::Elevation elevation = elevate ? platform::Elevation::prompt : platform::Elevation::none;
        const std::string verb = elevate ? "runas" : "open";
        long result = platform.shell_execute("powershell.exe", powershell_arguments, powershell, elevation);
        bool try_batch = result != platform::RUNAS_DECLINED && result <= 32;
        if (result > 32 && !updater_began(powershell.began_mark, begin_wait)) {
            append_log_line(update.log_file,
                "ShellExecuteW " + verb + " succeeded: res=" + std::to_string(result)
                    + ", but the PowerShell updater did not begin; trying the batch updater");
            try_batch = true;
        }
        if (!elevate) {
            if (result > 32 && !try_batch) {
                append_log_line(update.log_file, "ShellExecuteW open succeeded: res=" + std::to_string(result));
                return {"Updater launched (no-elevate); logs: " + log};
            }
            if (result <= 32)
                append_log_line(
                    update.log_file, "ShellExecuteW open failed/res=" + std::to_string(result) + "; falling back");
            // The batch asks for administrator rights by itself when the
            // launcher stays locked.
            platform.start_command_processor(batch_command(false), update, false);
            return {"Updater launched (no-elevate); logs: " + log};
        }
        if (try_batch)
            result = platform.shell_execute(batch, batch_arguments(update, true), update, elevation);
        if (result == platform::RUNAS_DECLINED) {
            append_log_line(update.log_file, "ShellExecuteW runas declined; the launcher was left as it is");
            return {"Update cancelled: administrator rights were declined.", false};
        }
        if (result > 32) {
            append_log_line(update.log_file, "ShellExecuteW runas succeeded: res=" + std::to_string(result));
            return {"Updater launched elevated; logs: " + log};
        }
        append_log_line(update.log_file, "ShellExecuteW runas failed/res=" + std::to_string(result) + "; falling back");
        // Not redirected: the batch appends its own lines to the update log,
        // and a second writer there would have it refused for sharing.
        platform.start_command_processor(batch_command(false), update, false);
        return {"Updater launched (no-elevate); logs: " + log};
    } catch (...) {
        // Whatever failed above, one plain start remains.
    }
    try {
        platform.start_command_processor(batch_command(false), update, false);
        return {"Updater launched (fallback)."};
    } catch (...) {
        return {"Failed to launch updater."};
    }
}

}  // namespace varnow
