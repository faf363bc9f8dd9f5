/*
 * Holds the badge count in an atomic and posts a notification when it changes.
 */
#include "platform/ui/CApplicationBadge.h"

#include <atomic>

#include "platform/ui/CNotificationCenter.h"

namespace platform
{
namespace ui
{
namespace
{
std::atomic<int> gs_nBadge(0);
}

int CApplicationBadge::Get()
{
    return gs_nBadge.load();
}

void CApplicationBadge::Set(int nCount)
{
    const int nNew = nCount < 0 ? 0 : nCount;
    // One exchange stores the count and yields the old one; setting -3 over 0 posts nothing.
    if (gs_nBadge.exchange(nNew) != nNew)
    {
        CNotificationCenter::Default().Post(ms_pszDID_CHANGE);
    }
}
}  // namespace ui
}  // namespace platform
