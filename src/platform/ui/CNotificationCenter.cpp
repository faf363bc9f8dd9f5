/*
 * Keeps the observers in one vector in the order they were added, stamped with a rising generation
 * number. Post uses that number as its cursor instead of an index or iterator, so the vector may
 * change under it. Default gives the instance shared by the whole process.
 */
#include "platform/ui/CNotificationCenter.h"

#include <algorithm>

namespace platform
{
namespace ui
{
CNotificationCenter& CNotificationCenter::Default()
{
    static CNotificationCenter s_center;
    return s_center;
}

void CNotificationCenter::AddObserver(void* pObserver, const char* pszName, PFNObserve pfn)
{
    if (pszName == nullptr || pfn == nullptr)
    {
        return;
    }
    m_vecEntries.push_back(SEntry{pObserver, pszName, pfn, ++m_uGeneration});
}

void CNotificationCenter::RemoveObserver(void* pObserver, const char* pszName)
{
    std::erase_if(m_vecEntries, [&](const SEntry& r) {
        return r.pObserver == pObserver && (pszName == nullptr || r.strName == pszName);
    });
}

void CNotificationCenter::Post(const char* pszName, void* pObject)
{
    if (pszName == nullptr)
    {
        return;
    }
    // Observers may add or remove observers: walk by generation, looking each one up again.
    const unsigned uLast = m_uGeneration;
    // With generations 1, 2 and 3 present, uLast is 3; if observer 1 removes 2 and adds a new one,
    // 3 is called next and the newcomer, 4, is left out.
    unsigned uDone = 0;
    for (;;)
    {
        auto it = std::find_if(m_vecEntries.begin(), m_vecEntries.end(), [&](const SEntry& r) {
            return r.uGeneration > uDone && r.uGeneration <= uLast && r.strName == pszName;
        });
        if (it == m_vecEntries.end())
        {
            return;
        }
        uDone = it->uGeneration;
        // Copied, since the call may change the vector and destroy the entry.
        const SEntry st = *it;
        st.pfn(st.pObserver, pszName, pObject);
    }
}

unsigned CNotificationCenter::ObserverCount(const char* pszName) const
{
    return static_cast<unsigned>(std::count_if(m_vecEntries.begin(), m_vecEntries.end(), [&](const SEntry& r) {
        return pszName != nullptr && r.strName == pszName;
    }));
}
}  // namespace ui
}  // namespace platform
