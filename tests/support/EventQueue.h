// Test support: events a stand-in saw as text, added on any thread and taken in order by the test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace test_support
{
class CEventQueue
{
public:
    // The events since the last take, oldest first.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> vec;
        vec.swap(m_vecEvents);
        return vec;
    }

protected:
    void Add(const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.push_back(rstr);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecEvents;
};
}  // namespace test_support
