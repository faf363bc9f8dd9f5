/*
 * Builds the trace branch of the stack services below g_stSce and takes it down again.
 */
#include "Sce/SceStackServices/SceStackServicesTrace.h"

#include "Sce/SceCommon/SceTrace.h"

STraceNode g_stSceStackServices;
STraceNode g_stScePacketObserverSvc;
STraceNode g_stScePacketObserverSvcEcom;
STraceNode g_stSceGenericClientAuthSvc;
STraceNode g_stSceGenericClientAuthSvcEcom;

void SceStackServicesRegisterTraceNodes()
{
    // The root comes first because the branch hangs from g_stSce, and each parent is registered
    // before its children.
    SceTraceAcquireRoot();
    QvTraceRegisterNode(&g_stSce, &g_stSceStackServices, "StackServices");
    QvTraceRegisterNode(&g_stSceStackServices, &g_stScePacketObserverSvc, "SipPacketObserverSvc");
    QvTraceRegisterNode(&g_stScePacketObserverSvc, &g_stScePacketObserverSvcEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceStackServices, &g_stSceGenericClientAuthSvc, "SipGenericClientAuthenticationSvc");
    QvTraceRegisterNode(&g_stSceGenericClientAuthSvc, &g_stSceGenericClientAuthSvcEcom, "Ecom");
}

void SceStackServicesUnregisterTraceNodes()
{
    // The branch leaves g_stSce before SceTraceReleaseRoot gives back the hold taken at
    // registration.
    QvTraceUnregisterNode(&g_stSce, &g_stSceStackServices);
    SceTraceReleaseRoot();
}
