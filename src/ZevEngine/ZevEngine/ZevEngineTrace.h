// Trace nodes of the facade and the engine's parts; registered by the engine's start-up.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

extern STraceNode g_stZevEngineCZezuzSceController;
extern STraceNode g_stZevNetworkCSipNetworkController;
extern STraceNode g_stZevNetworkCKeepAlive;
extern STraceNode g_stZevAccessPointCAccessPointManager;
extern STraceNode g_stZevSipEngineCZevSipEngine;
