#include "Sce/Startup/SceInitializerSteps.h"

void SceRecordStep(void (**papfnRecord)(), unsigned& ruRecorded, void (*pfnFinalize)())
{
    papfnRecord[ruRecorded++] = pfnFinalize;
}

QvResult SceRunModuleTable(const SSceModule* pastRows, unsigned uRows, PFNSceRowHook pfnHook,
                           const char* pszInitializer, STraceNode* pstNode, void (**papfnRecord)(),
                           unsigned& ruRecorded)
{
    for (unsigned u = 0; u < uRows; ++u)
    {
        const SSceModule& rRow = pastRows[u];
        QvResult res = pfnHook != nullptr ? pfnHook(u) : resS_OK;
        if (QV_SUCCEEDED(res) && rRow.m_pfnInitialize != nullptr)
        {
            res = rRow.m_pfnInitialize();
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, pstNode, "%s(static)::InitializeHelper-Failed to initialize %s", pszInitializer,
                     rRow.m_pszName);
            return resFE_FAIL;
        }
        SceRecordStep(papfnRecord, ruRecorded, rRow.m_pfnFinalize);
    }
    return resS_OK;
}

void SceUndoSteps(void (**papfnRecord)(), unsigned& ruRecorded)
{
    while (ruRecorded != 0)
    {
        void (*pfnFinalize)() = papfnRecord[--ruRecorded];
        papfnRecord[ruRecorded] = nullptr;
        if (pfnFinalize != nullptr)
        {
            pfnFinalize();
        }
    }
}
