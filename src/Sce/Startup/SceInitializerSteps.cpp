#include "Sce/Startup/SceInitializerSteps.h"

namespace
{
// Appends a finalise step (null allowed) to the record.
void SceRecordStep(void (**papfnRecord)(), unsigned& ruRecorded, void (*pfnFinalize)())
{
    papfnRecord[ruRecorded++] = pfnFinalize;
}

// Runs the rows in order; a failing row traces "<initializer>(static)::InitializeHelper-Failed to
// initialize <row>" and gives 0x80000001.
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

// Runs the recorded steps from the last to the first and empties the record.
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
}  // namespace

QvResult SceInitialize(const SSceInitializerDesc& rDesc, SSceInitializerState& rState)
{
    if (rState.m_uInitializationCount++ != 0)
    {
        QvTrace4(0, rDesc.m_pstNode, "%s(static)::Initialize-SUCCEEDED", rDesc.m_pszName);
        return resS_OK;
    }
    for (unsigned u = 0; u < rDesc.m_uLeading; ++u)
    {
        const SSceModule& rStep = rDesc.m_pastLeading[u];
        QvResult res = rStep.m_pfnInitialize();
        if (QV_FAILED(res))
        {
            SceFinalize(rState);
            return res;
        }
        SceRecordStep(rState.m_papfnRecord, rState.m_uRecorded, rStep.m_pfnFinalize);
    }
    if (QV_FAILED(SceRunModuleTable(rDesc.m_pastRows, rDesc.m_uRows, rState.m_pfnRowHook, rDesc.m_pszName,
                                    rDesc.m_pstNode, rState.m_papfnRecord, rState.m_uRecorded)))
    {
        SceFinalize(rState);
        return resFE_FAIL;
    }
    QvTrace4(0, rDesc.m_pstNode, "%s(static)::Initialize-SUCCEEDED", rDesc.m_pszName);
    return resS_OK;
}

void SceFinalize(SSceInitializerState& rState)
{
    if (rState.m_uInitializationCount == 0 || --rState.m_uInitializationCount != 0)
    {
        return;
    }
    SceUndoSteps(rState.m_papfnRecord, rState.m_uRecorded);
}
