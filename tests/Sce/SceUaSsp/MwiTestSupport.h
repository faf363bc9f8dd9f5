// Test support for the message-waiting tests: the mailbox as the phone engine sees it.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "SipStack/SipParser/CMessageSummary.h"

namespace mwi_test
{
// Statuses ("status <n>") and summaries ("mailbox yes|no <new>/<old> (<urgent new>/<urgent old>)..."),
// in order.
class CMailboxRecorder : public IUaSspMwiMgr
{
public:
    // The enum value goes into the text as its number, since std::to_string has no names for
    // enumerators; expected strings must carry that number.
    void EvSubscriptionStatus(IUaSspMwi*, ISceSubscriberMgr::ESubscriptionStatus eStatus) override
    {
        Log("status " + std::to_string(eStatus));
    }
    // Flattens the summary into one line, with the counters of each summary line appended in their
    // order. For example, 2 new, 8 old, 0 urgent new and 2 urgent old messages give "mailbox yes
    // 2/8 (0/2)". A summary without lines leaves just "mailbox yes" or "mailbox no".
    void EvMailboxStatus(IUaSspMwi*, const CMessageSummary& rSummary) override
    {
        std::string strLine = std::string("mailbox ") + (rSummary.GetMessagesWaiting() ? "yes" : "no");
        const CVList<CMessageSummary::SSummaryLine>& rLines = rSummary.GetSummaryLines();
        for (unsigned int i = 0; i < rLines.GetSize(); ++i)
        {
            const CMessageSummary::SSummaryLine& rLine = rLines[i];
            strLine += " " + std::to_string(rLine.m_uNewMessages) + "/" + std::to_string(rLine.m_uOldMessages) + " (" +
                       std::to_string(rLine.m_uUrgentNewMessages) + "/" + std::to_string(rLine.m_uUrgentOldMessages) +
                       ")";
        }
        Log(strLine);
    }
    // Returns a copy made under the lock, so the caller can walk it while further events are being
    // appended.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines;
    }
    // The summaries alone.
    std::vector<std::string> Mailbox()
    {
        std::vector<std::string> vec;
        // Lines() takes and releases the lock itself. Holding m_mutex here as well would deadlock,
        // as std::mutex is not recursive.
        for (const std::string& r : Lines())
        {
            if (r.rfind("mailbox", 0) == 0)
            {
                vec.push_back(r);
            }
        }
        return vec;
    }
    // Compares whole lines: "status 1" does not match a recorded "status 10".
    bool Heard(const std::string& rstrLine)
    {
        const std::vector<std::string> vec = Lines();
        return std::find(vec.begin(), vec.end(), rstrLine) != vec.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.clear();
    }

private:
    void Log(const std::string& rstrLine)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.push_back(rstrLine);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
};
}  // namespace mwi_test
