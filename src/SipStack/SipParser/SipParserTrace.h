// Trace nodes of the SIP message model. "SipStack" is the top node of the whole SIP stack, with
// the children "SipParser" and "SipTransport"; classes that trace have a node of their own below
// their package's node.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSipStack;
extern STraceNode g_stSipStackSipParser;
extern STraceNode g_stSipStackSipTransport;
extern STraceNode g_stSipStackSipParserCStringHelper;
extern STraceNode g_stSipStackSipParserCDate;
extern STraceNode g_stSipStackSipTransportCSipTransportTools;

// Registers the nodes above under the trace root (disabled, as every node starts); false when
// a registration fails. The SIP stack's start-up calls it once, and the unregistering step at
// its last shutdown.
bool RegisterSipStackTraceNodes();
void UnregisterSipStackTraceNodes();
