#include "selfupdate/hand_off.h"

#include "platform/path_text.h"
#include "selfupdate/updater_files.h"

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

void append_log_line(const fs::path& log, const std::string& line)
{
    write_updater_file(log, line + "\r\n", WriteMode::append);
}

}  // namespace

std::string _q(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

fs::path update_log_path(const fs::path& updater_dir, std::string_view version)
{
    return updater_dir / path_from_utf8("launcher_update_" + std::string(version) + ".log");
}

std::string hand_off_to_updater(platform::Platform& platform, const platform::UpdaterStart& update) noexcept
{
    const std::string batch = path_to_utf8(update.updater_dir / UPDATER_BAT_NAME);
    const std::string parameters = parameter_text(update);
    const std::string batch_items = _q(batch) + " " + parameters;
    try {
        const std::string powershell_arguments = "-NoProfile -ExecutionPolicy Bypass -File \""
            + doubled_quotes(path_to_utf8(update.updater_dir / UPDATER_PS1_NAME)) + "\" " + parameters;
        long result = platform.shell_execute_runas("powershell.exe", powershell_arguments, update);
        if (result <= 32)
            result = platform.shell_execute_runas(batch, parameters, update);
        const std::string log = path_to_utf8(update.log_file);
        if (result > 32) {
            append_log_line(update.log_file, "ShellExecuteW runas succeeded: res=" + std::to_string(result));
            return "Updater launched elevated; logs: " + log;
        }
        append_log_line(update.log_file, "ShellExecuteW runas failed/res=" + std::to_string(result) + "; falling back");
        platform.start_command_processor("/c start \"\" " + batch_items, update, true);
        return "Updater launched (no-elevate); logs: " + log;
    } catch (...) {
        // Whatever failed above, one plain start remains.
    }
    try {
        platform.start_command_processor("/c \"" + batch_items + "\"", update, false);
        return "Updater launched (fallback).";
    } catch (...) {
        return "Failed to launch updater.";
    }
}

}  // namespace varnow
