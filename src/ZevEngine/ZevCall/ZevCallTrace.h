// Trace nodes of the call side of the engine; registered by the engine's start-up with the rest
// of the engine's tree.
#pragma once

#include "Framework/Basic/QvTrace.h"

// "/Q7KZevClient/ZevCall": the call manager, its calls and the call audio control.
extern STraceNode g_stZevCall;
// "/Q7KZevClient/ZevSipEngine/CZezuzSipCall".
extern STraceNode g_stZevSipEngineCZezuzSipCall;
// "/Q7KZevClient/ZevEngine/CZevClientManager": the facade, and the call log it owns.
extern STraceNode g_stZevEngineCZevClientManager;
// "/Q7KZevClient/ZevEngine/CZezuzSceBase".
extern STraceNode g_stZevEngineCZezuzSceBase;
