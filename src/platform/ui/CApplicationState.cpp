/*
 * Holds the state in an atomic and posts each change with the old state.
 */
#include "platform/ui/CApplicationState.h"

#include <stdint.h>

#include <atomic>

#include "platform/ui/CNotificationCenter.h"

namespace platform
{
namespace ui
{
namespace
{
std::atomic<int> gs_nState(CApplicationState::eACTIVE);
}

CApplicationState::EState CApplicationState::Get()
{
    return static_cast<EState>(gs_nState.load());
}

void CApplicationState::Set(EState eState)
{
    const int nOld = gs_nState.exchange(eState);
    if (nOld != eState)
    {
        // The number itself travels as the pointer, so leaving eACTIVE posts a null object; it
        // must not be dereferenced.
        CNotificationCenter::Default().Post(ms_pszDID_CHANGE, reinterpret_cast<void*>(static_cast<intptr_t>(nOld)));
    }
}
}  // namespace ui
}  // namespace platform
