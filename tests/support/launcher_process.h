#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <filesystem>
#include <string>

namespace varnow::test {

// Generous bounds: these catch a hang, they do not measure speed.
inline constexpr int PROCESS_HANG_MS = 60000;

// The launcher's real start through the harness (VARNOW_HARNESS) in `mode`,
// offscreen, with APPDATA at ROOT/appdata, the workspace at ROOT/workspace and
// the system's temporary folder (where local channels live) at ROOT/tmp. Its
// standard output and error are read together as they come; it is killed
// when the object goes.
class LauncherProcess {
public:
    LauncherProcess(const std::filesystem::path& root, const char* mode)
    {
        std::filesystem::create_directories(root / "tmp");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), QString::fromStdString((root / "appdata").string()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((root / "tmp").string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VARNOW_HARNESS),
            {QString::fromLatin1(mode), QString::fromStdString((root / "workspace").string())});
        started = process.waitForStarted(PROCESS_HANG_MS);
    }
    ~LauncherProcess()
    {
        process.kill();
        process.waitForFinished(PROCESS_HANG_MS);
    }
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    // Waits until the launcher has written `text`; false when it ends first
    // or the hang guard runs out.
    bool wait_for_output(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROCESS_HANG_MS);
        while (output.find(text) == std::string::npos) {
            if (process.state() != QProcess::Running || std::chrono::steady_clock::now() > deadline) {
                output += process.readAll().toStdString();
                return output.find(text) != std::string::npos;
            }
            process.waitForReadyRead(50);
            output += process.readAll().toStdString();
        }
        return true;
    }

    // Waits for the launcher's end and takes the rest of its output; false
    // when the hang guard runs out first.
    bool wait_for_end()
    {
        // waitForFinished says false for a process already seen to end.
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(PROCESS_HANG_MS);
        output += process.readAll().toStdString();
        return ended;
    }

    // Whether the process ended by itself with `status`.
    bool exited_with(int status) const
    {
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == status;
    }

    QProcess process;
    bool started = false;
    std::string output;
};

}  // namespace varnow::test
