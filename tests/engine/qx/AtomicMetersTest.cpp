#include "qx/fx/AtomicMeters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST (AtomicMeters, RaiseToMaxKeepsTheLargest)
{
    std::atomic<float> meter { 0.0f };
    qx::fx::raiseToMax (meter, 0.5f);
    qx::fx::raiseToMax (meter, 0.25f);
    EXPECT_EQ (meter.load(), 0.5f);
    qx::fx::raiseToMax (meter, 0.75f);
    EXPECT_EQ (meter.exchange (0.0f), 0.75f);
    qx::fx::raiseToMax (meter, 0.1f);
    EXPECT_EQ (meter.load(), 0.1f);

    // Raised from several threads at once, the largest value survives.
    meter = 0.0f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&meter, t]
                              {
                                  for (int i = 0; i < 20000; ++i)
                                      qx::fx::raiseToMax (meter, (float) (i * 4 + t));
                              });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ (meter.load(), (float) (19999 * 4 + 3));
}

TEST (AtomicMeters, CountersSaturateInsteadOfWrapping)
{
    constexpr int32_t top = std::numeric_limits<int32_t>::max();
    std::atomic<int32_t> count { top - 100 };
    qx::fx::addSaturating (count, 64);
    EXPECT_EQ (count.load(), top - 36);
    qx::fx::addSaturating (count, 128);
    EXPECT_EQ (count.load(), top);
    qx::fx::addSaturating (count, 128);
    EXPECT_EQ (count.load(), top);
    EXPECT_EQ (count.exchange (0), top);

    // No increment is lost between threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&count]
                              {
                                  for (int i = 0; i < 50000; ++i)
                                      qx::fx::addSaturating (count, 3);
                              });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ (count.load(), 4 * 50000 * 3);
}
