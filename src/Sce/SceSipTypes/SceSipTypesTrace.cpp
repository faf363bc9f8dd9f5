/*
 * Defines the trace nodes and shares their registration among several users: a counter lets only
 * the first register call and the last matching unregister call touch the trace tree.
 */
#include "Sce/SceSipTypes/SceSipTypesTrace.h"

#include "Sce/SceCommon/SceTrace.h"

STraceNode g_stSceCore;
STraceNode g_stSceCoreComponents;
STraceNode g_stSceSipFeatureSet;
STraceNode g_stSceSipCallerPrefsSorter;
STraceNode g_stSceCallerPreferences;

namespace
{
unsigned s_uUsers = 0;
}

void SceSipTypesRegisterTraceNodes()
{
    if (s_uUsers++ != 0)
    {
        return;
    }
    SceTraceAcquireRoot();
    QvTraceRegisterNode(&g_stSce, &g_stSceCore, "Core");
    QvTraceRegisterNode(&g_stSce, &g_stSceCoreComponents, "CoreComponents");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceSipFeatureSet, "SipFeatureSet");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceSipCallerPrefsSorter, "SipCallerPrefsSorter");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceCallerPreferences, "CallerPreferences");
}

void SceSipTypesUnregisterTraceNodes()
{
    // Testing for zero first keeps a surplus call from wrapping the unsigned counter; with two
    // users, the first call leaves 1 and returns.
    if (s_uUsers == 0 || --s_uUsers != 0)
    {
        return;
    }
    QvTraceUnregisterNode(&g_stSce, &g_stSceCoreComponents);
    QvTraceUnregisterNode(&g_stSce, &g_stSceCore);
    SceTraceReleaseRoot();
}
