#pragma once

// The local channel between the launcher of a data folder and a second start
// on the same folder, which asks it to come to the front instead of opening a
// window of its own.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLocalSocket;

namespace varnow {

namespace platform {
class Platform;
}

// The channel's name for the data folder `data_dir`: the same for every
// spelling of the folder that the system takes for the same one, and short
// enough for a socket path.
QString instance_channel_name(const std::filesystem::path& data_dir);

// The launcher's end of the channel.
class FrontRequests : public QObject {
public:
    explicit FrontRequests(QObject* parent = nullptr);

    // Starts listening on `name`, in place of a channel that a launcher which
    // ended without closing it left behind. Only for the holder of the
    // instance slot, which no running launcher can then be using. The error
    // text when the system refuses.
    std::optional<std::string> listen(const QString& name);

    // What a request runs: it brings the window to the front, or returns
    // false when it cannot because the window is going away; the asker then
    // gets no answer. Until this is set, requests get none either.
    void on_request(std::function<bool()> come_to_front);

    // Stops listening; later starts find nobody on the channel.
    void close();

private:
    void serve(QLocalSocket* socket);

    QLocalServer server_;
    std::function<bool()> come_to_front_;
};

// A command run from the command line holds the data folder as a window
// does, but has no window to bring forward: it answers every start that it
// is there, and that start ends.
class CommandPresence : public QObject {
public:
    explicit CommandPresence(QObject* parent = nullptr);

    // As FrontRequests::listen.
    std::optional<std::string> listen(const QString& name);

private:
    QLocalServer server_;
};

// busy: a command, not a window, holds the data folder.
enum class FrontAnswer { in_front, busy, no_answer };

// The second start's end: asks the launcher on channel `name` to come to the
// front, first letting its process take the foreground through `platform`.
// Waits at most until `deadline`; busy when a command holds the folder
// (CommandPresence); no_answer when nobody listens, the
// connection ends without the answer (the launcher is ending) or the time is
// up.
FrontAnswer ask_to_come_to_front(
    const QString& name, platform::Platform& platform, std::chrono::steady_clock::time_point deadline);

}  // namespace varnow
