/*
 * Builds one branch of the trace tree: a UaSsp node under g_stSce, with call, message-waiting and
 * registration nodes below it. The node objects are plain globals, and the two functions attach
 * and detach them.
 */
#include "Sce/SceUaSsp/SceUaSspTrace.h"

#include "Sce/SceCommon/SceTrace.h"

STraceNode g_stSceUaSsp;
STraceNode g_stSceUaSspCall;
STraceNode g_stSceUaSspCallEcom;
STraceNode g_stSceUaSspMwi;
STraceNode g_stSceUaSspMwiEcom;
STraceNode g_stSceUaSspRegistration;
STraceNode g_stSceUaSspRegistrationEcom;
STraceNode g_stSceUaSspRegistrationRegEvent;

void UaSspRegisterTraceNodes()
{
    // The root comes first because g_stSce is the parent in the next call; below it, each parent
    // is registered before its children.
    SceTraceAcquireRoot();
    QvTraceRegisterNode(&g_stSce, &g_stSceUaSsp, "UaSsp");
    QvTraceRegisterNode(&g_stSceUaSsp, &g_stSceUaSspCall, "Call");
    QvTraceRegisterNode(&g_stSceUaSspCall, &g_stSceUaSspCallEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceUaSsp, &g_stSceUaSspMwi, "Mwi");
    QvTraceRegisterNode(&g_stSceUaSspMwi, &g_stSceUaSspMwiEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceUaSsp, &g_stSceUaSspRegistration, "Registration");
    QvTraceRegisterNode(&g_stSceUaSspRegistration, &g_stSceUaSspRegistrationEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceUaSspRegistration, &g_stSceUaSspRegistrationRegEvent, "RegEvent");
}

void UaSspUnregisterTraceNodes()
{
    // Detached while the root is still held, since g_stSce is the parent passed here.
    QvTraceUnregisterNode(&g_stSce, &g_stSceUaSsp);
    SceTraceReleaseRoot();
}
