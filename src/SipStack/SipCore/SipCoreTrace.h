// Trace nodes of the SIP core, below the SIP stack's node.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSipStackSipCore;
extern STraceNode g_stSipCoreCSipCoreEventList;
extern STraceNode g_stSipCoreCSipReqCtxSvc;
extern STraceNode g_stSipCoreCSipContext;
extern STraceNode g_stSipCoreCSipRequestContext;

// The SIP stack's node must be registered first; false when a registration fails.
bool RegisterSipCoreTraceNodes();
void UnregisterSipCoreTraceNodes();
