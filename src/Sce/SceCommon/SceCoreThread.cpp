#include "Sce/SceCommon/SceCoreThread.h"

void SceSetCoreThread(IEComUnknown* pCoreThread)
{
    if (pCoreThread != nullptr)
    {
        pCoreThread->AddIfRef();
    }
    if (g_pCoreThread != nullptr)
    {
        g_pCoreThread->ReleaseIfRef();
    }
    g_pCoreThread = pCoreThread;
}
