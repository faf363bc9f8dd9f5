#include "Framework/Kernel/QvTraceKernel.h"

#include <string.h>

#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Kernel/CTimer.h"

STraceNode g_stFrameworkKernel;
STraceNode g_stFrameworkKernelCFile;

int GetFormattedSysTime(char* pszOut, int nSize)
{
    if (pszOut == nullptr || nSize <= 0)
    {
        return 0;
    }
    char szDigits[24];
    unsigned uLength = 0;
    if (QvUintToString(CTimer::GetSystemUpTimeMs(), sizeof(szDigits), szDigits, &uLength, eBASE_10) == nullptr ||
        uLength > static_cast<unsigned>(nSize))
    {
        return 0;
    }
    memcpy(pszOut, szDigits, uLength);
    return static_cast<int>(uLength);
}

QvResult InitializeQvTraceKernel()
{
    QvTraceSetSysTimeFormatHandler(&GetFormattedSysTime);
    return resS_OK;
}

QvResult FinalizeQvTraceKernel()
{
    return resS_OK;
}
