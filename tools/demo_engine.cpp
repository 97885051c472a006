// A stand-in for the engine, for tests and local runs. It writes its pid to
// "started.pid" in its working folder, then does what the optional file
// "behaviour" there says: "exit N" ends it at once with code N; "stay", or no
// file, keeps it running until a file "stop" appears there or SIGTERM arrives,
// and then it ends with 0. Its command line is never read.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

long current_pid()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

volatile std::sig_atomic_t terminate_requested = 0;

extern "C" void on_terminate(int)
{
    terminate_requested = 1;
}

// Through a temporary name, so that a reader never sees a half-written number.
bool write_pid_file()
{
    {
        std::ofstream out("started.pid.tmp", std::ios::trunc);
        out << current_pid() << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename("started.pid.tmp", "started.pid", ec);
    return !ec;
}

}  // namespace

int main()
{
    std::signal(SIGTERM, on_terminate);
    if (!write_pid_file())
        return 70;

    std::ifstream behaviour_file("behaviour");
    std::string behaviour;
    std::getline(behaviour_file, behaviour);
    std::istringstream words(behaviour);
    std::string verb;
    int code = 0;
    if (words >> verb && verb == "exit" && words >> code)
        return code;

    std::error_code ec;
    while (!terminate_requested && !std::filesystem::exists("stop", ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return 0;
}
