// Test support: polls a condition until it holds or the seconds run out.
#pragma once

#include <chrono>
#include <thread>

namespace test_support
{
template <typename F>
bool WaitUntil(F&& fnCondition, int nSeconds = 10)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fnCondition())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
}  // namespace test_support
