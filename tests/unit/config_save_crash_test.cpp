// config.json saved by a process that is killed at random moments, a thousand
// times: after each kill the file is missing (only before any save has
// finished) or exactly one of the saved configurations, and at most the one
// temporary file of the interrupted save lies beside it, since each start
// removes the ones before.
#include "platform/files.h"
#include "storage/launcher_config.h"
#include "storage/leftovers.h"
#include "storage/locations.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using varnow::LauncherConfig;
using varnow::StorageLocations;
using varnow::test::read_file;
using varnow::test::TempDir;

namespace {

constexpr int KILLS = 1000;

// The configurations saved in turn: the defaults, a small one and one of some
// twenty kilobytes, which the system copies into the file page by page, so a
// kill can cut it short.
std::vector<LauncherConfig> saved_configs()
{
    LauncherConfig small;
    small.active_version = "1.0";
    small.known_versions = {"1.0"};
    small.version_executables.set("1.0", "/engines/1.0/VarnowEngine.exe");

    LauncherConfig large;
    large.active_version = "2.0 beta";
    for (int i = 0; i < 1000; ++i)
        large.known_versions.push_back("2." + std::to_string(i));
    for (int i = 0; i < 100; ++i) {
        const std::string version = "2." + std::to_string(i);
        large.version_executables.set(version, "/home/jöhn/Spiele/Varnow Engine/" + version + "/VarnowEngine.exe");
    }
    return {LauncherConfig {}, small, large};
}

// A process that starts on the data folder as a launcher does (removing what
// the saver killed before it left), then saves the configurations in turn
// from the one numbered `first` until it is killed, writing one byte to a
// pipe after each save. It is a fork of the test rather than a program of its
// own: starting a program a thousand times would take most of the test's time
// in the system's program loader.
class Saver {
public:
    Saver(const StorageLocations& storage, const std::vector<LauncherConfig>& configs, std::size_t first)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            ::close(fds[0]);
            save_until_killed(storage, configs, first, fds[1]);
        }
        ::close(fds[1]);
        reports_ = fds[0];
    }
    ~Saver()
    {
        kill();
        ::close(reports_);
    }
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    // Reads up to `count` reports of finished saves; fewer when the saver
    // ends first.
    int wait_for_saves(int count)
    {
        int got = 0;
        char buffer[256];
        while (got < count) {
            const ssize_t n = ::read(reports_, buffer, std::min(sizeof buffer, static_cast<std::size_t>(count - got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<int>(n);
        }
        return got;
    }

    // SIGKILL, then the wait for the end. True when the kill ended the saver.
    bool kill()
    {
        if (pid_ <= 0)
            return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    [[noreturn]] static void save_until_killed(
        const StorageLocations& storage, const std::vector<LauncherConfig>& configs, std::size_t first, int reports)
    {
        try {
            const varnow::DataFolderLock presence = varnow::remove_leftovers_at_start(
                storage, [](const std::string& line) { std::fprintf(stderr, "saver: %s\n", line.c_str()); });
            for (std::size_t i = first;; ++i) {
                configs[i % configs.size()].save(storage);
                if (::write(reports, "s", 1) != 1)
                    ::_exit(1);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "saver: %s\n", e.what());
        }
        // Neither the test's destructors nor its exit handlers belong to this process.
        ::_exit(1);
    }

    pid_t pid_ = 0;
    int reports_ = -1;
};

// The bytes each configuration is saved as, from a save nobody interrupts.
std::vector<std::string> saved_bytes(const std::vector<LauncherConfig>& configs)
{
    TempDir quiet;
    fs::create_directories(quiet / "data");
    const StorageLocations storage({quiet / "no-package", quiet.path()});
    std::vector<std::string> bytes;
    for (const LauncherConfig& config : configs) {
        config.save(storage);
        bytes.push_back(read_file(quiet / "data" / "config.json"));
    }
    return bytes;
}

TEST(ConfigSaveCrashTest, AKilledSaveLeavesOneWholeConfigurationAndAtMostOneTemporaryFile)
{
    // A kill ends the process, not the system: what the saver handed to the
    // system survives it whether or not it reached the disk, so a folder in
    // memory tests the same and spares a thousand flushes to disk.
    std::optional<varnow::test::ScopedEnv> in_memory;
    if (fs::is_directory("/dev/shm"))
        in_memory.emplace("TMPDIR", "/dev/shm");
    TempDir root;
    in_memory.reset();
    const fs::path data = root / "data";
    fs::create_directories(data);
    // Workspace mode with a "data" entry: the data folder is root/data.
    const StorageLocations storage({root / "no-package", root.path()});
    const fs::path config = data / "config.json";
    const std::string temporary_start = "config.json" + std::string(varnow::platform::REPLACEMENT_MARK);

    const std::vector<LauncherConfig> configs = saved_configs();
    const std::vector<std::string> bytes = saved_bytes(configs);
    ASSERT_EQ(std::set<std::size_t>({bytes[0].size(), bytes[1].size(), bytes[2].size()}).size(), configs.size())
        << "the configurations must differ in length";

    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> saves_to_wait_for(0, 2);
    std::uniform_int_distribution<int> microseconds(0, 400);

    int saves_reported = 0;
    bool file_seen = false;
    std::map<std::string, int> outcomes;
    for (int kill = 0; kill < KILLS; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        {
            Saver saver(storage, configs, static_cast<std::size_t>(kill) % configs.size());
            const int wait_for = saves_to_wait_for(random);
            ASSERT_EQ(saver.wait_for_saves(wait_for), wait_for) << "the saver ended by itself";
            std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
            ASSERT_TRUE(saver.kill()) << "the saver ended by itself";
            saves_reported += wait_for + saver.wait_for_saves(1 << 30);
        }

        if (!fs::exists(config)) {
            ASSERT_FALSE(file_seen) << "config.json vanished";
            ASSERT_EQ(saves_reported, 0) << "config.json is missing after a finished save";
            ++outcomes["no file yet"];
        } else {
            const std::string text = read_file(config);
            const auto found = std::find(bytes.begin(), bytes.end(), text);
            ASSERT_NE(found, bytes.end()) << "config.json holds none of the saved texts:\n" << text.substr(0, 300);
            const std::size_t which = static_cast<std::size_t>(found - bytes.begin());
            ASSERT_EQ(LauncherConfig::load(storage), configs[which]);
            file_seen = true;
            ++outcomes["configuration " + std::to_string(which)];
        }

        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(temporary_start))
                ++temporaries;
            else
                ASSERT_TRUE(name == "config.json" || name == "launcher.lock") << "unexpected " << name;
        }
        ASSERT_LE(temporaries, 1) << "temporary files pile up";
        if (temporaries == 1)
            ++outcomes["a temporary file left"];
    }
    for (const auto& [outcome, count] : outcomes)
        std::printf("%s: %d of %d kills\n", outcome.c_str(), count, KILLS);
    std::printf("saves finished: %d\n", saves_reported);
}

}  // namespace
