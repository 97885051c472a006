#include "transfer/range_lanes.h"

#include "net/http_session.h"
#include "net/range_request.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace varnow {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds LANE_TIMEOUT {20000};
// How often the writer looks at the stop flag and the clock while it waits.
constexpr std::chrono::milliseconds WRITER_POLL {50};

struct Range {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // one past the last byte
};

// The chunks the lanes share: what is left to ask for, what has arrived and
// waits to be written, and how the lanes fare.
class LaneBoard {
public:
    LaneBoard(std::uint64_t from, std::uint64_t total, const LaneSettings& settings)
        : settings_(settings)
        , total_(total)
        , written_(from)
        , next_(from)
    {
    }

    // The next range for a lane to fetch, waiting while the chunks held in
    // memory are as many as allowed; nullopt when the lane is to end, which
    // it then has.
    std::optional<Range> claim()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (quit_ || running_ > wanted_ || (returned_.empty() && next_ >= total_)) {
                end_lane();
                return std::nullopt;
            }
            if (!returned_.empty()) {
                const Range range = returned_.front();
                returned_.pop_front();
                return range;
            }
            if (next_ < written_ + std::max(1U, wanted_) * settings_.chunk) {
                const Range range {next_, std::min(total_, next_ + settings_.chunk)};
                next_ = range.end;
                return range;
            }
            changed_.wait(lock);
        }
    }

    void arrived(const Range& range, std::string bytes)
    {
        const std::lock_guard lock(mutex_);
        done_.emplace(range.first, std::move(bytes));
        changed_.notify_all();
    }

    // A lane's request failed: its range goes back for another lane, and the
    // lane ends.
    void lane_failed(const Range& range, std::string reason, RangeAnswer answer = RangeAnswer::served)
    {
        const std::lock_guard lock(mutex_);
        end_lane();
        returned_.push_back(range);
        std::sort(returned_.begin(), returned_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        last_failure_ = std::move(reason);
        other_version_ = other_version_ || answer == RangeAnswer::other_version;
        refused_ = refused_ || answer == RangeAnswer::other_range;
        changed_.notify_all();
    }

    void lane_started()
    {
        const std::lock_guard lock(mutex_);
        ++running_;
    }

    unsigned running() const
    {
        const std::lock_guard lock(mutex_);
        return running_;
    }

    void counted(std::uint64_t bytes) { fetched_.fetch_add(bytes, std::memory_order_relaxed); }
    std::uint64_t fetched() const { return fetched_.load(std::memory_order_relaxed); }

    void want(unsigned lanes)
    {
        const std::lock_guard lock(mutex_);
        wanted_ = lanes;
        changed_.notify_all();
    }

    void quit()
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }

    // What the writer does next: the bytes that continue the file, once they
    // have arrived, or the reason no more will come.
    struct Next {
        std::optional<std::string> bytes;
        bool other_version = false;
        bool refused = false;
        bool no_lanes = false;
        std::string failure;
    };

    Next next_to_write(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] {
            return done_.contains(written_) || other_version_ || refused_ || (running_ == 0 && written_ < total_);
        });
        Next next;
        if (other_version_ || refused_) {
            next.other_version = other_version_;
            next.refused = !other_version_;
            next.failure = last_failure_;
        } else if (const auto found = done_.find(written_); found != done_.end()) {
            next.bytes = std::move(found->second);
            done_.erase(found);
        } else if (running_ == 0 && written_ < total_) {
            next.no_lanes = true;
            next.failure = last_failure_;
        }
        return next;
    }

    // The writer has written the bytes it was given: their memory is free for
    // another chunk.
    void wrote(std::uint64_t bytes)
    {
        const std::lock_guard lock(mutex_);
        written_ += bytes;
        changed_.notify_all();
    }

    bool all_written() const
    {
        const std::lock_guard lock(mutex_);
        return written_ >= total_;
    }

private:
    void end_lane()
    {
        --running_;
        changed_.notify_all();
    }

    const LaneSettings& settings_;
    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_;
    std::uint64_t next_;
    std::deque<Range> returned_;
    std::map<std::uint64_t, std::string> done_;
    unsigned wanted_ = 0;
    unsigned running_ = 0;
    bool quit_ = false;
    bool other_version_ = false;
    bool refused_ = false;
    std::string last_failure_ = "No connection could continue the download";
    std::atomic<std::uint64_t> fetched_ {0};
};

// One lane: chunk after chunk on a connection of the session's, until the
// board has no more for it or a request fails.
void run_lane(HttpSession& session, const std::string& url, const std::string& validator, std::uint64_t total,
    LaneBoard& board, const std::atomic<bool>& abandon)
{
    while (const std::optional<Range> range = board.claim()) {
        // Lanes only help where each connection is capped: never as streams
        // of one HTTP/2 connection.
        const RangeRequest request {range->first, range->end, total, validator, true};
        FetchedRange fetched;
        try {
            fetched = fetch_range_answer(
                session, url, request, LANE_TIMEOUT, abandon, [&board](std::size_t piece) { board.counted(piece); });
        } catch (const std::exception& e) {
            board.lane_failed(*range, e.what());
            return;
        }
        if (fetched.answer == RangeAnswer::other_version) {
            board.lane_failed(*range, "Server answered with another version of " + url, fetched.answer);
            return;
        }
        if (fetched.answer == RangeAnswer::other_range) {
            board.lane_failed(
                *range, "Server did not answer a range of " + url + " with the bytes asked for", fetched.answer);
            return;
        }
        board.arrived(*range, std::move(fetched.bytes));
    }
}

}  // namespace

LaneCount::LaneCount(const LaneSettings& settings, double single_lane)
    : settings_(settings)
    , previous_(single_lane)
    , lanes_(std::min(2U, std::max(1U, settings.most_lanes)))
{
}

void LaneCount::measured(double speed)
{
    if (settled_)
        return;
    if (speed >= previous_ * settings_.growth) {
        previous_ = speed;
        if (lanes_ < settings_.most_lanes)
            ++lanes_;
        else
            settled_ = true;
        return;
    }
    lanes_ = std::max(1U, lanes_ - 1);
    settled_ = true;
}

void fetch_in_lanes(HttpSession& session, const std::string& url, const std::string& validator, std::uint64_t from,
    std::uint64_t total, double single_lane_speed, const std::function<void(std::string_view)>& write,
    const std::atomic<bool>& stop, const LaneSettings& settings)
{
    LaneBoard board(from, total, settings);
    LaneCount count(settings, single_lane_speed);
    std::atomic<bool> abandon {false};
    std::vector<std::jthread> lanes;
    // A lane that failed is replaced, but not for ever: a server that fails
    // every request leaves the download to the caller's retries.
    const std::size_t most_started = 3 * std::max(1U, settings.most_lanes);
    const auto staff = [&] {
        board.want(count.lanes());
        for (unsigned running = board.running(); running < count.lanes() && lanes.size() < most_started; ++running) {
            board.lane_started();
            lanes.emplace_back([&] { run_lane(session, url, validator, total, board, abandon); });
        }
    };
    // Every lane ends before the board and the flags they use go.
    struct EndLanes {
        LaneBoard& board;
        std::atomic<bool>& abandon;
        std::vector<std::jthread>& lanes;
        ~EndLanes()
        {
            abandon = true;
            board.quit();
            lanes.clear();
        }
    } end_lanes {board, abandon, lanes};

    staff();
    auto window_start = Clock::now();
    std::uint64_t window_bytes = board.fetched();
    while (!board.all_written()) {
        if (stop.load())
            throw RequestError("Download of " + url + " stopped");
        LaneBoard::Next next = board.next_to_write(WRITER_POLL);
        if (next.other_version)
            throw OtherVersionError(next.failure);
        if (next.refused)
            throw RangesRefusedError(next.failure);
        if (next.no_lanes) {
            const std::size_t started = lanes.size();
            staff();
            if (lanes.size() == started)
                throw RequestError(next.failure);
        }
        if (next.bytes) {
            write(*next.bytes);
            const std::uint64_t size = next.bytes->size();
            next.bytes.reset();
            board.wrote(size);
        }
        const auto now = Clock::now();
        if (now - window_start >= settings.window) {
            const double seconds = std::chrono::duration<double>(now - window_start).count();
            count.measured(static_cast<double>(board.fetched() - window_bytes) / seconds);
            staff();
            window_start = now;
            window_bytes = board.fetched();
        }
    }
}

}  // namespace varnow
