// Trace nodes of the engine's user-agent objects under "Sce/UaSsp".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSceUaSsp;
extern STraceNode g_stSceUaSspCall;
extern STraceNode g_stSceUaSspCallEcom;
extern STraceNode g_stSceUaSspMwi;
extern STraceNode g_stSceUaSspMwiEcom;
extern STraceNode g_stSceUaSspRegistration;
extern STraceNode g_stSceUaSspRegistrationEcom;
extern STraceNode g_stSceUaSspRegistrationRegEvent;

// Acquires the trace root once per call, so each call needs one UaSspUnregisterTraceNodes, which
// releases it once.
void UaSspRegisterTraceNodes();
void UaSspUnregisterTraceNodes();
