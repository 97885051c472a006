#include "first_paint_exit.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace varnow::bench {

namespace {

// Generous for a loaded machine, yet short enough that a broken probe fails the
// benchmark instead of stalling it.
constexpr int FIRST_PAINT_DEADLINE_MS = 30000;

// Skips destructors and the toolkit's teardown: the timed span ends at the
// first paint, as it does for a user who is looking at the window by then.
[[noreturn]] void end_process(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--idle-ms N]\n", program);
    end_process(2);
}

// The kernel's own accounting, so that both probes are measured by the same
// rule whatever their allocators do.
bool print_memory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    bool rss = false;
    bool hwm = false;
    while (std::getline(status, line)) {
        for (const char* key : {"VmRSS:", "VmHWM:"}) {
            const std::size_t key_length = std::strlen(key);
            if (line.compare(0, key_length, key) != 0)
                continue;
            const char* first = line.c_str() + key_length;
            const char* last = line.c_str() + line.size();
            while (first != last && (*first == ' ' || *first == '\t'))
                ++first;
            long kilobytes = 0;
            if (std::from_chars(first, last, kilobytes).ec != std::errc())
                return false;
            std::printf("%.*s_kB %ld\n", static_cast<int>(key_length - 1), key, kilobytes);
            (key[2] == 'R' ? rss : hwm) = true;
        }
    }
    std::printf("qt_version %s\n", qVersion());
    return rss && hwm;
}

class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget& window, ProbeOptions options)
        : QObject(&window)
        , options_(options)
    {
        window.installEventFilter(this);
        QTimer::singleShot(FIRST_PAINT_DEADLINE_MS, this, [this] {
            if (painted_)
                return;
            std::fprintf(stderr, "the window was not painted within %d ms\n", FIRST_PAINT_DEADLINE_MS);
            end_process(3);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // Queued, so the paint and the flush of the backing store that
            // follows it are both done before the process ends.
            QTimer::singleShot(options_.idle_ms < 0 ? 0 : options_.idle_ms, this, [this] { finish(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void finish()
    {
        if (options_.idle_ms < 0)
            end_process(0);
        end_process(print_memory() ? 0 : 1);
    }

    ProbeOptions options_;
    bool painted_ = false;
};

}  // namespace

ProbeOptions parse_probe_options(int argc, char** argv)
{
    ProbeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != "--idle-ms")
            continue;  // QApplication's to judge
        if (i + 1 >= argc)
            usage(argv[0]);
        const std::string_view value = argv[++i];
        int idle_ms = -1;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), idle_ms);
        if (ec != std::errc() || end != value.data() + value.size() || idle_ms < 0)
            usage(argv[0]);
        options.idle_ms = idle_ms;
    }
    return options;
}

void exit_after_first_paint(QWidget& window, const ProbeOptions& options)
{
    new FirstPaintWatch(window, options);  // owned by the window
}

}  // namespace varnow::bench
