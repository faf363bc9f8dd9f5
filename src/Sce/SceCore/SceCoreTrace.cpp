/*
 * Defines the engine core's trace nodes and hangs them in the trace tree; removal runs in the
 * exact reverse order of registration.
 */
#include "Sce/SceCore/SceCoreTrace.h"

#include "Sce/SceCommon/SceTrace.h"
#include "Sce/SceSipTypes/SceSipTypesTrace.h"

STraceNode g_stSceInit;
STraceNode g_stSceCoreEcom;
STraceNode g_stSceCoreConfig;

void SceCoreRegisterTraceNodes()
{
    // Comes first because it registers the parent nodes used below.
    SceSipTypesRegisterTraceNodes();
    QvTraceRegisterNode(&g_stSce, &g_stSceInit, "Init");
    QvTraceRegisterNode(&g_stSceCore, &g_stSceCoreEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCore, &g_stSceCoreConfig, "Config");
}

void SceCoreUnregisterTraceNodes()
{
    QvTraceUnregisterNode(&g_stSceCore, &g_stSceCoreConfig);
    QvTraceUnregisterNode(&g_stSceCore, &g_stSceCoreEcom);
    QvTraceUnregisterNode(&g_stSce, &g_stSceInit);
    SceSipTypesUnregisterTraceNodes();
}
