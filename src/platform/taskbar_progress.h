#pragma once

#include <cstdint>

namespace varnow::platform {

// What a window's taskbar button shows of a long job: nothing, activity
// without a known whole, a share of the whole, or that the job failed.
enum class TaskbarState { none, indeterminate, normal, error };

// One picture of the button: `done` of `total` counts in the normal and error
// states only.
struct TaskbarProgress {
    TaskbarState state = TaskbarState::none;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool operator==(const TaskbarProgress&) const = default;
};

}  // namespace varnow::platform
