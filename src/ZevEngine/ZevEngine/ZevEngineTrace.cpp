#include "ZevEngine/ZevEngine/ZevEngineTrace.h"
#include "ZevEngine/ZevEngine/ZevTraceFiles.h"

STraceNode g_stZevEngineCZezuzSceController;
STraceNode g_stZevNetworkCSipNetworkController;
STraceNode g_stZevNetworkCKeepAlive;
STraceNode g_stZevAccessPointCAccessPointManager;
STraceNode g_stZevSipEngineCZevSipEngine;

char g_szAPPLICATION_TRACE_FILENAME[1024];
char g_szAPPLICATION_BACK_TRACE_FILENAME[1024];
char g_szAPPLICATION_SIP_TRACE_FILENAME[1024];
char g_szAPPLICATION_BACK_SIP_TRACE_FILENAME[1024];
