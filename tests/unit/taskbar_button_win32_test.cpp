// A long job's progress on a window's taskbar button through the Windows
// platform layer. Run under Wine too, whose taskbar object accepts every call
// and shows nothing (or, in a prefix without it, cannot be made at all): the
// calls are checked to succeed together or to be refused together without
// harm, never to fail half-way.
#include "platform/platform.h"

#include "support/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

using varnow::platform::make_system_platform;
using varnow::platform::Platform;
using varnow::platform::TaskbarProgress;
using varnow::platform::TaskbarState;
using varnow::test::running_under_wine;

namespace {

using namespace std::chrono_literals;

// Only a guard against hangs: the wait ends as soon as the taskbar has made
// the window's button.
constexpr auto HANG_GUARD = 10s;

// A plain top-level window of the test's own class, shown without taking the
// focus, as a window that has a taskbar button.
class PlainWindow {
public:
    PlainWindow()
    {
        WNDCLASSW window_class {};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = CLASS_NAME;
        RegisterClassW(&window_class);  // a second window finds the class registered
        handle = CreateWindowExW(0, CLASS_NAME, L"Taskbar progress test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
            CW_USEDEFAULT, 320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
        if (handle != nullptr)
            ShowWindow(handle, SW_SHOWNOACTIVATE);
    }
    ~PlainWindow()
    {
        if (handle != nullptr)
            DestroyWindow(handle);
    }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    // Windows refuses progress until the taskbar has made the window's button,
    // which it announces with this message. Wine's taskbar never sends it;
    // there the calls go straight ahead.
    bool await_taskbar_button() const
    {
        if (running_under_wine())
            return true;
        const UINT created = RegisterWindowMessageW(L"TaskbarButtonCreated");
        const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
        MSG message;
        while (std::chrono::steady_clock::now() < deadline) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.hwnd == handle && message.message == created)
                    return true;
                DispatchMessageW(&message);
            }
        }
        return false;
    }

    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(handle); }

    HWND handle = nullptr;

private:
    static constexpr const wchar_t* CLASS_NAME = L"VarnowTaskbarProgressTest";
};

// What a window shows of an install: activity before the size is known, the
// share of it, more than the whole (clamped), a failure with and without a
// share, and the button cleared.
const std::vector<TaskbarProgress> AN_INSTALL = {
    {TaskbarState::indeterminate, 0, 0},
    {TaskbarState::normal, 0, 1000},
    {TaskbarState::normal, 480, 1000},
    {TaskbarState::normal, 1000, 1000},
    {TaskbarState::normal, 1200, 1000},
    {TaskbarState::error, 300, 1000},
    {TaskbarState::error, 0, 0},
    {TaskbarState::none, 0, 0},
};

// The answers to AN_INSTALL, one per step.
std::vector<bool> show(Platform& platform, std::uintptr_t window)
{
    std::vector<bool> answers;
    for (const TaskbarProgress& step : AN_INSTALL)
        answers.push_back(platform.set_taskbar_progress(window, step));
    return answers;
}

TEST(TaskbarButton, EveryStepOfAnInstallIsShownOrTheTaskbarIsAbsentForAllOfThem)
{
    PlainWindow window;
    ASSERT_NE(window.handle, nullptr) << GetLastError();
    ASSERT_TRUE(window.await_taskbar_button()) << "the taskbar never made the window's button";
    const auto platform = make_system_platform();

    const std::vector<bool> answers = show(*platform, window.id());
    const bool available = answers.front();
    EXPECT_EQ(answers, std::vector<bool>(AN_INSTALL.size(), available));
    // Windows always has the taskbar object; Wine has one that accepts every
    // call and shows nothing.
    if (!running_under_wine()) {
        EXPECT_TRUE(available);
    }
    if (!available)
        std::printf("The taskbar object could not be made here: progress is left out without failing.\n");

    // The window keeps working as a window.
    EXPECT_NE(IsWindow(window.handle), 0);
    EXPECT_NE(SetWindowTextW(window.handle, L"still here"), 0);
}

TEST(TaskbarButton, AThreadOfItsOwnGetsTheSameAnswersAsTheFirst)
{
    PlainWindow window;
    ASSERT_NE(window.handle, nullptr) << GetLastError();
    ASSERT_TRUE(window.await_taskbar_button());
    const auto platform = make_system_platform();
    const std::vector<bool> here = show(*platform, window.id());

    // COM objects belong to the thread that made them: another thread makes
    // its own rather than using this one's.
    const std::vector<bool> there = std::async(std::launch::async, [&] { return show(*platform, window.id()); }).get();
    EXPECT_EQ(there, here);
}

TEST(TaskbarButton, AWindowThatIsGoneOrNoWindowIsRefused)
{
    const auto platform = make_system_platform();
    std::uintptr_t gone = 0;
    {
        PlainWindow window;
        ASSERT_NE(window.handle, nullptr) << GetLastError();
        gone = window.id();
    }
    for (const std::uintptr_t window : {std::uintptr_t {0}, gone}) {
        for (const TaskbarProgress& step : AN_INSTALL)
            EXPECT_FALSE(platform->set_taskbar_progress(window, step))
                << "window " << window << ", state " << static_cast<int>(step.state);
    }
}

}  // namespace
