#include "app/instance_channel.h"

#include "platform/path_text.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <utility>

namespace varnow {

namespace {

// The exchange, one line each: the launcher greets with its process id, the
// second start asks, the launcher answers once its window is in front.
constexpr QByteArrayView GREETING = "VARNOW-LAUNCHER ";
// A command's greeting, the whole exchange with it.
constexpr QByteArrayView COMMAND_GREETING = "VARNOW-COMMAND ";
constexpr QByteArrayView REQUEST = "FRONT";
constexpr QByteArrayView ANSWER = "IN FRONT";
// Longer lines are nobody's we know, and are not read to their end.
constexpr qint64 MAX_LINE = 64;
// A peer that says nothing for this long is dropped, so that it cannot hold
// a connection open for the launcher's whole life.
constexpr std::chrono::seconds PEER_SILENCE {10};

int milliseconds_left(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The next line from `socket` without its line end; nothing when the
// connection ends, the line is too long or the deadline passes first.
std::optional<QByteArray> read_line(QLocalSocket& socket, std::chrono::steady_clock::time_point deadline)
{
    while (!socket.canReadLine()) {
        const int left = milliseconds_left(deadline);
        if (socket.bytesAvailable() > MAX_LINE || left == 0 || !socket.waitForReadyRead(left))
            return std::nullopt;
    }
    return socket.readLine(MAX_LINE + 1).chopped(1);
}

}  // namespace

QString instance_channel_name(const std::filesystem::path& data_dir)
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec)
        folder = data_dir;
    QByteArray key = QByteArray::fromStdString(path_to_utf8(folder));
#ifdef _WIN32
    // Windows takes file names in any letter case for the same file.
    key = QString::fromUtf8(key).toLower().toUtf8();
#endif
    return QStringLiteral("VarnowLauncher-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

FrontRequests::FrontRequests(QObject* parent)
    : QObject(parent)
{
    // The channel is this user's alone.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection())
            serve(socket);
    });
}

std::optional<std::string> FrontRequests::listen(const QString& name)
{
    QLocalServer::removeServer(name);
    if (server_.listen(name))
        return std::nullopt;
    return server_.errorString().toStdString();
}

CommandPresence::CommandPresence(QObject* parent)
    : QObject(parent)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(
                COMMAND_GREETING.toByteArray() + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
            socket->disconnectFromServer();
        }
    });
}

std::optional<std::string> CommandPresence::listen(const QString& name)
{
    QLocalServer::removeServer(name);
    if (server_.listen(name))
        return std::nullopt;
    return server_.errorString().toStdString();
}

void FrontRequests::on_request(std::function<bool()> come_to_front)
{
    come_to_front_ = std::move(come_to_front);
}

void FrontRequests::close()
{
    server_.close();
}

void FrontRequests::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(PEER_SILENCE, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > MAX_LINE)
                socket->abort();
            return;
        }
        if (socket->readLine(MAX_LINE + 1).chopped(1) != REQUEST || !come_to_front_ || !come_to_front_()) {
            socket->abort();
            return;
        }
        socket->write(ANSWER.toByteArray() + '\n');
        socket->disconnectFromServer();
    });
    socket->write(GREETING.toByteArray() + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
}

FrontAnswer ask_to_come_to_front(
    const QString& name, platform::Platform& platform, std::chrono::steady_clock::time_point deadline)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(milliseconds_left(deadline)))
        return FrontAnswer::no_answer;
    const std::optional<QByteArray> greeting = read_line(socket, deadline);
    if (greeting && greeting->startsWith(COMMAND_GREETING))
        return FrontAnswer::busy;
    if (!greeting || !greeting->startsWith(GREETING))
        return FrontAnswer::no_answer;
    bool is_number = false;
    const qint64 pid = greeting->mid(GREETING.size()).toLongLong(&is_number);
    // Without the permission the launcher still comes forward, only less
    // far: Windows flashes its taskbar button instead.
    if (is_number)
        platform.allow_set_foreground(pid);
    socket.write(REQUEST.toByteArray() + '\n');
    if (!socket.waitForBytesWritten(milliseconds_left(deadline)))
        return FrontAnswer::no_answer;
    const std::optional<QByteArray> answer = read_line(socket, deadline);
    return answer == ANSWER ? FrontAnswer::in_front : FrontAnswer::no_answer;
}

}  // namespace varnow
