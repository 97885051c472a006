#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace varnow {

// What a long job (an engine install, a launcher update) tells whoever runs
// it. The job calls these on its own thread; an implementation hands them on
// to wherever they are shown.
class JobEvents {
public:
    virtual ~JobEvents() = default;

    virtual void status(const std::string& text) = 0;
    // `total` is 0 when the server announced no length.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    virtual void log(const std::string& line) = 0;
    // The job checks it between pieces of work and fails with its cancel
    // message once it is set.
    virtual const std::atomic<bool>& stop_flag() const = 0;
};

// How a job failed, as text: no exception crosses from a worker to the UI thread.
struct JobFailure {
    std::string message;
};

template <typename Result> using JobOutcome = std::variant<Result, JobFailure>;

// Runs `job` and returns its result, or the text of what it threw.
template <typename Job> auto run_job(Job&& job) -> JobOutcome<decltype(job())>
{
    try {
        return std::forward<Job>(job)();
    } catch (const std::exception& e) {
        return JobFailure {e.what()};
    }
}

}  // namespace varnow
