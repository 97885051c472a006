// Ctrl-C and SIGTERM, sent to this very process, turned into a stop flag.
#include "platform/interrupt_stop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using varnow::platform::InterruptStop;

namespace {

class InterruptStopTest : public ::testing::TestWithParam<int> { };

TEST_P(InterruptStopTest, TheFirstSignalSetsTheFlagAndTheProgramGoesOn)
{
    std::atomic<bool> stop {false};
    {
        // While this object lives, the raised signal sets the flag. Without it the default action
        // of SIGINT or SIGTERM would end the whole test program.
        const InterruptStop interrupt(stop);
        ASSERT_EQ(::raise(GetParam()), 0);
        EXPECT_TRUE(stop.load());
    }
}

TEST_P(InterruptStopTest, TheSecondSignalEndsTheProgram)
{
    // The threadsafe style runs the test binary afresh for the child, and only that child is
    // killed by the signal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> stop {false};
            const InterruptStop interrupt(stop);
            ::raise(GetParam());
            if (stop.load()) {
                // Dying from the first signal would satisfy KilledBySignal too, so this text on
                // stderr is the proof that the first one was survived.
                std::fprintf(stderr, "the first was caught\n");
                ::raise(GetParam());
            }
            std::exit(0);
        },
        ::testing::KilledBySignal(GetParam()), "the first was caught");
}

// Global because a signal handler is a plain function pointer, so its lambda can capture nothing.
std::atomic<int> g_caught {0};

TEST_P(InterruptStopTest, ThePreviousHandlingComesBackWhenItGoes)
{
    struct sigaction counting = {};
    struct sigaction before = {};
    counting.sa_handler = [](int) { g_caught.fetch_add(1); };
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(GetParam(), &counting, &before), 0);
    std::atomic<bool> stop {false};
    {
        const InterruptStop interrupt(stop);
    }
    // Both parameters share the counter, so a run for SIGTERM could otherwise start from the 1
    // left by SIGINT.
    g_caught = 0;
    ::raise(GetParam());
    EXPECT_EQ(g_caught.load(), 1);
    EXPECT_FALSE(stop.load());
    ::sigaction(GetParam(), &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptStopTest, ::testing::Values(SIGINT, SIGTERM),
    [](const ::testing::TestParamInfo<int>& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

TEST(InterruptStopOnce, ASecondAtTheSameTimeIsRefused)
{
    std::atomic<bool> first {false}, second {false};
    const InterruptStop interrupt(first);
    EXPECT_THROW(InterruptStop {second}, std::logic_error);
    // Raised after the refusal, to show that the first object still receives signals.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(first.load()) << "the refused one took nothing from the first";
    EXPECT_FALSE(second.load());
}

}  // namespace
