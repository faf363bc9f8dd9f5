// Trace nodes of the engine's SIP vocabulary: the type tables and capabilities trace on "Core",
// the feature sets and caller preferences on their nodes under "CoreComponents", all below
// "Sce". The engine's start-up registers them; until it exists a test registers them itself.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSceCore;
extern STraceNode g_stSceCoreComponents;
extern STraceNode g_stSceSipFeatureSet;
extern STraceNode g_stSceSipCallerPrefsSorter;
extern STraceNode g_stSceCallerPreferences;

// Counted: the first call registers the nodes (and "Sce" through its counted owner), the last
// matching release removes them.
void SceSipTypesRegisterTraceNodes();
void SceSipTypesUnregisterTraceNodes();
