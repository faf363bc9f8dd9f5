/*
 * Defines the trace nodes that the header only declares extern.
 */
#include "ZevEngine/ZevCall/ZevCallTrace.h"

STraceNode g_stZevCall;
STraceNode g_stZevSipEngineCZezuzSipCall;
STraceNode g_stZevEngineCZevClientManager;
STraceNode g_stZevEngineCZezuzSceBase;
