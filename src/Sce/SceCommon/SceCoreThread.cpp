#include "Sce/SceCommon/SceCoreThread.h"

#include "Framework/Basic/CSharedPtr.h"

void SceSetCoreThread(IEComUnknown* pCoreThread)
{
    // The SIP core reads the bare global; the one held before goes after the new one is taken.
    const CSharedPtr<IEComUnknown> spOld = AdoptShared(g_pCoreThread);
    g_pCoreThread = CSharedPtr<IEComUnknown>(pCoreThread).Detach();
}
