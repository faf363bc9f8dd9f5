// Trace nodes of the engine core: "Init" under "Sce", and "Ecom" and "Config" under "Core".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSceInit;
extern STraceNode g_stSceCoreEcom;
extern STraceNode g_stSceCoreConfig;

// Also registers the engine's type-table nodes ("Sce", "Core", "CoreComponents" …).
void SceCoreRegisterTraceNodes();
void SceCoreUnregisterTraceNodes();
