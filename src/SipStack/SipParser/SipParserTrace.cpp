/*
 * Defines the trace nodes of the SIP stack and links them into the trace tree from the top down,
 * each parent before its children. Unregistering passes only the top node, which takes the rest
 * along.
 */
#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStack;
STraceNode g_stSipStackSipParser;
STraceNode g_stSipStackSipTransport;
STraceNode g_stSipStackSipParserCStringHelper;
STraceNode g_stSipStackSipParserCDate;
STraceNode g_stSipStackSipTransportCSipTransportTools;

bool RegisterSipStackTraceNodes()
{
    bool bOk = QvTraceRegisterNode(&g_stTraceRoot, &g_stSipStack, "SipStack");
    // The call stands before "&& bOk", so each registration is tried even after an earlier one
    // failed, while a single failure still makes the result false.
    bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipParser, "SipParser") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipTransport, "SipTransport") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipParser, &g_stSipStackSipParserCStringHelper, "CStringHelper") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipParser, &g_stSipStackSipParserCDate, "CDate") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipTransport, &g_stSipStackSipTransportCSipTransportTools,
                              "CSipTransportTools") &&
          bOk;
    return bOk;
}

void UnregisterSipStackTraceNodes()
{
    // Unregistering the top node clears the whole subtree.
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stSipStack);
}
