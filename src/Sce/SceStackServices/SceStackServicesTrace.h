// Trace nodes of the engine's stack services: "StackServices" under "Sce".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSceStackServices;
extern STraceNode g_stScePacketObserverSvc;
extern STraceNode g_stScePacketObserverSvcEcom;
extern STraceNode g_stSceGenericClientAuthSvc;
extern STraceNode g_stSceGenericClientAuthSvcEcom;

void SceStackServicesRegisterTraceNodes();
void SceStackServicesUnregisterTraceNodes();
