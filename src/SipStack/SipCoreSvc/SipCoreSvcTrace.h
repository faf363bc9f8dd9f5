// Trace nodes of the SIP core services, below the SIP stack's node.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSipStackSipCoreSvc;
extern STraceNode g_stSipCoreSvcCServerLocator;
extern STraceNode g_stSipCoreSvcCSipServerLocationSvc;
extern STraceNode g_stSipCoreSvcCSipDestinationSelectionSvc;
extern STraceNode g_stSipCoreSvcCSipConnectionBlacklist;

// The SIP stack's node must be registered first; false when a registration fails.
bool RegisterSipCoreSvcTraceNodes();
void UnregisterSipCoreSvcTraceNodes();
