#include "app/command_line.h"

#include <optional>

namespace varnow {

namespace {

CommandRequest usage_error(std::string text)
{
    return {CommandKind::usage_error, {}, false, false, std::move(text)};
}

// The command an option names, when it is one.
std::optional<CommandKind> command_of(std::string_view option)
{
    if (option == "--help" || option == "-h")
        return CommandKind::help;
    if (option == "--list")
        return CommandKind::list;
    if (option == "--install")
        return CommandKind::install;
    if (option == "--launch")
        return CommandKind::launch;
    if (option == "--verify")
        return CommandKind::verify;
    if (option == "--repair")
        return CommandKind::repair;
    return std::nullopt;
}

bool takes_version(CommandKind kind)
{
    return kind == CommandKind::install || kind == CommandKind::launch || kind == CommandKind::verify
        || kind == CommandKind::repair;
}

}  // namespace

CommandRequest parse_command_line(const std::vector<std::string_view>& arguments)
{
    if (arguments.empty())
        return {};
    std::optional<std::string_view> command_option;
    CommandRequest request;
    bool json = false;
    bool yes = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string> attached;
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            attached = std::string(argument.substr(equals + 1));
            argument = argument.substr(0, equals);
        }
        if (argument == "--json" && !attached) {
            json = true;
            continue;
        }
        if (argument == "--yes" && !attached) {
            yes = true;
            continue;
        }
        const std::optional<CommandKind> kind = command_of(argument);
        if (!kind)
            return usage_error("Unknown option: " + std::string(arguments[i]));
        if (command_option)
            return usage_error(std::string(*command_option) + " and " + std::string(argument) + " cannot be combined.");
        command_option = argument;
        request.kind = *kind;
        if (!takes_version(*kind)) {
            if (attached)
                return usage_error(std::string(argument) + " takes no value.");
            continue;
        }
        if (attached) {
            request.version = *attached;
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
            request.version = std::string(arguments[++i]);
        }
        if (request.version.empty())
            return usage_error(std::string(argument) + " needs a VERSION.");
    }
    if (json && request.kind != CommandKind::list)
        return usage_error("--json goes only with --list.");
    if (yes && request.kind != CommandKind::repair)
        return usage_error("--yes goes only with --repair.");
    request.json = json;
    request.yes = yes;
    return request;
}

std::string usage_text(std::string_view program)
{
    struct Line {
        std::string_view arguments;
        std::string_view meaning;
    };
    static constexpr Line LINES[] = {
        {"", "open the launcher's window"},
        {" --list [--json]", "list the installed versions and the server's versions"},
        {" --install VERSION", "install VERSION from the server and make it the active version"},
        {" --launch VERSION", "start the installed engine VERSION and return"},
        {" --verify VERSION", "check the installed files of VERSION against the record of its install"},
        {" --repair VERSION [--yes]",
            "put back the changed and missing files of VERSION from the server; --yes agrees to putting the "
            "server's whole archive over it where the window would ask"},
        {" --help", "show this text"},
    };
    std::string text = "Usage:\n";
    for (const Line& line : LINES)
        text += "  " + std::string(program) + std::string(line.arguments) + "\n      " + std::string(line.meaning)
            + "\n";
    return text
        + "\nProgress and messages go to standard error; --list writes its list to standard output.\n"
          "Commands use the same settings (config.json) and data folder as the window.\n"
          "\nExit status:\n"
          "    0  success\n"
          "    1  the command failed; the message says why. --verify: files changed or missing, or the\n"
          "       install was not recorded. --repair: it needs the server's whole archive and --yes was not given\n"
          "    2  usage error: an unknown option, a missing VERSION\n"
          "    3  the version is not on the server (--install) or not installed (--launch, --verify, --repair)\n"
          "    4  the server is offline or cannot be reached (--install, --repair)\n"
          "    5  another launcher is running on the data folder; close it and try again\n"
          "  130  Ctrl-C stopped the command; nothing of a stopped install or repair is kept\n";
}

}  // namespace varnow
