#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"

#include "Sce/SceSipTypes/SceSipTypesTrace.h"

STraceNode g_stSceUserConfig;
STraceNode g_stSceUserConfigEcom;

void SceCoreComponentsRegisterTraceNodes()
{
    SceSipTypesRegisterTraceNodes();
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceUserConfig, "UserConfig");
    QvTraceRegisterNode(&g_stSceUserConfig, &g_stSceUserConfigEcom, "Ecom");
}

void SceCoreComponentsUnregisterTraceNodes()
{
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceUserConfig);
    SceSipTypesUnregisterTraceNodes();
}
