#include "Framework/Network/QvTraceNetwork.h"

#include <string.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/NetworkTools.h"

int QvTraceNetworkFillHostNameField(char* pszField, const char* pszText, unsigned uSize)
{
    if (pszField == nullptr || uSize == 0)
    {
        return 0;
    }
    CSocketAddr remote;
    if (pszText == nullptr || QV_FAILED(remote.SetAddress(pszText, 0)) || !remote.IsValidAddress())
    {
        remote.Reset();
    }
    CString strLocal = GetLocalIPAddr(remote).GetAddress(true);
    unsigned uLength = strLocal.GetSize();
    if (uLength > uSize - 1)
    {
        uLength = uSize - 1;
    }
    memcpy(pszField, strLocal.CStr(), uLength);
    pszField[uLength] = '\0';
    return 1;
}

QvResult InitializeQvTraceNetwork()
{
    g_pfnFillHostNameField = &QvTraceNetworkFillHostNameField;
    return resS_OK;
}

QvResult FinalizeQvTraceNetwork()
{
    return resS_OK;
}
