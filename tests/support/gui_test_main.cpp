#include "app/background.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// GUI tests share one application object, as the program does.
int main(int argc, char** argv)
{
    // Test discovery runs this binary outside CTest's environment as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Threads that the windows left running (a fetch ending after its window
    // closed) must not meet the libraries' exit-time clean-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (varnow::background_threads_running() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}
