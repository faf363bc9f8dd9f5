#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"

#include "Sce/SceSipTypes/SceSipTypesTrace.h"

STraceNode g_stSceUserConfig;
STraceNode g_stSceUserConfigEcom;
STraceNode g_stSceAuthentication;
STraceNode g_stSceAuthenticationEcom;
STraceNode g_stScePersistentConnectionList;
STraceNode g_stScePersistentConnectionListEcom;

void SceCoreComponentsRegisterTraceNodes()
{
    SceSipTypesRegisterTraceNodes();
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceAuthentication, "Authentication");
    QvTraceRegisterNode(&g_stSceAuthentication, &g_stSceAuthenticationEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stScePersistentConnectionList, "PersistentConnectionList");
    QvTraceRegisterNode(&g_stScePersistentConnectionList, &g_stScePersistentConnectionListEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceUserConfig, "UserConfig");
    QvTraceRegisterNode(&g_stSceUserConfig, &g_stSceUserConfigEcom, "Ecom");
}

void SceCoreComponentsUnregisterTraceNodes()
{
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceUserConfig);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceAuthentication);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stScePersistentConnectionList);
    SceSipTypesUnregisterTraceNodes();
}
