// Trace nodes of the engine's core components under "Sce/CoreComponents".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSceUserConfig;
extern STraceNode g_stSceUserConfigEcom;
extern STraceNode g_stSceAuthentication;
extern STraceNode g_stSceAuthenticationEcom;
extern STraceNode g_stScePersistentConnectionList;
extern STraceNode g_stScePersistentConnectionListEcom;

void SceCoreComponentsRegisterTraceNodes();
void SceCoreComponentsUnregisterTraceNodes();
