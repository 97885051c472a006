#pragma once

#include <atomic>
#include <cstdint>

namespace varnow {

// Result of the last status probe. Every test of it treats undetermined like offline.
enum class OnlineState : std::uint8_t { undetermined, online, offline };

static_assert(std::atomic<OnlineState>::is_always_lock_free);

}  // namespace varnow
