#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnow {

class HttpSession;

// How a download spreads over several connections when one is slow, as when
// a server or a link caps each connection.
struct LaneSettings {
    // At most this many connections at once; 1 never opens more than one.
    unsigned most_lanes = 4;
    // Each lane asks for ranges of this size; at most one per lane is held
    // in memory, arrived or arriving, before it is written.
    std::uint64_t chunk = 8ULL * 1024 * 1024;
    // One connection alone twice this long (the first to warm up), and each
    // number of lanes tried this long, before the speeds are compared.
    std::chrono::milliseconds window {500};
    // A lane stays only when the total speed grows by at least this factor.
    double growth = 1.10;
    // Downloads with less than this much left stay on one connection.
    std::uint64_t least_rest = 4 * chunk;
    // So does a connection this fast, in bytes a second: beyond it the
    // machine, not the connection, sets the pace, and lanes would only take
    // processor time from the extraction and hold chunks that a crash loses.
    double slow_below = 64.0 * 1024 * 1024;
};

// Picks the number of lanes from the speeds measured one window after
// another: a lane is added while the speed grows by the settings' factor over
// the window before, up to their most; once it does not, the lane last added
// goes and the number stays.
class LaneCount {
public:
    // `single_lane` is the speed measured on one connection, before lanes.
    LaneCount(const LaneSettings& settings, double single_lane);

    unsigned lanes() const { return lanes_; }
    // The speed over the window that just ended, with lanes() lanes.
    void measured(double speed);

private:
    const LaneSettings& settings_;
    double previous_;
    unsigned lanes_;
    bool settled_ = false;
};

// A download's answer for another version of the file than the one begun:
// what was written of it is void.
class OtherVersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A server that does not answer a closed range with the bytes asked for, of
// the same version: what was written stands, but lanes cannot continue it.
class RangesRefusedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fetches bytes [from, total) of `url`, whose version the server names
// `validator`, over up to settings.most_lanes connections of `session` at
// once, each asking for a chunk at a time with "Range" and "If-Range", and
// hands them to `write` in order on the calling thread. Starts with two lanes
// and lets LaneCount decide on more or fewer after each window. A lane whose
// request fails leaves its chunk to the others and ends.
//
// Throws OtherVersionError when an answer is of another version of the file;
// RangesRefusedError when one is of the same version but does not hold the
// range asked for (an answer that starts at the range and goes on past it is
// used and closed); RequestError with the last lane's reason once no lane is left
// and bytes are missing, or when `stop` is set; and whatever `write` throws.
// Every lane has ended when it returns or throws.
void fetch_in_lanes(HttpSession& session, const std::string& url, const std::string& validator, std::uint64_t from,
    std::uint64_t total, double single_lane_speed, const std::function<void(std::string_view bytes)>& write,
    const std::atomic<bool>& stop, const LaneSettings& settings);

}  // namespace varnow
