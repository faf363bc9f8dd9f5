// Test support: what a stand-in saw, each event as text in order ("EvTerminated(1)", ...),
// recorded on one thread and read from any.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/WaitUntil.h"

namespace test_support
{
// A derived class appends through Record, and tests count, copy or wait on the list, with one
// mutex guarding each access to it.
class CEventLog
{
public:
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.clear();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }
    size_t Count(const std::string& rstrEvent) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t uCount = 0;
        for (const std::string& rstr : m_vecEvents)
        {
            uCount += rstr == rstrEvent ? 1 : 0;
        }
        return uCount;
    }
    // An event already in the log counts too, so call Clear first to wait for a fresh one. The
    // lock is taken inside Count, for each check alone, which lets Record add events between
    // checks.
    bool WaitFor(const std::string& rstrEvent, int nSeconds = 30) const
    {
        return WaitUntil([&] { return Count(rstrEvent) != 0; }, nSeconds);
    }
    // A space follows every event, the last included: "a" and "b" give "a b ", and an empty log
    // gives "".
    std::string Joined() const
    {
        std::string str;
        for (const std::string& rstr : Events())
        {
            str += rstr + " ";
        }
        return str;
    }

protected:
    void Record(const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.push_back(rstr);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vecEvents;
};
}  // namespace test_support
