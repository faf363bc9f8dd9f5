#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"

#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStackSipCoreSvc;
STraceNode g_stSipCoreSvcCServerLocator;
STraceNode g_stSipCoreSvcCSipServerLocationSvc;
STraceNode g_stSipCoreSvcCSipDestinationSelectionSvc;
STraceNode g_stSipCoreSvcCSipConnectionBlacklist;

bool RegisterSipCoreSvcTraceNodes()
{
    bool bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipCoreSvc, "SipCoreSvc");
    bOk = QvTraceRegisterNode(&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCServerLocator, "CServerLocator") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipServerLocationSvc, "CSipServerLocationSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipDestinationSelectionSvc,
                              "CSipDestinationSelectionSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipConnectionBlacklist,
                              "CSipConnectionBlacklist") &&
          bOk;
    return bOk;
}

void UnregisterSipCoreSvcTraceNodes()
{
    QvTraceUnregisterNode(&g_stSipStack, &g_stSipStackSipCoreSvc);
}
