// Trace nodes of the connection services that shape the wire form of a context's packets (Via,
// symmetric UDP, persistent connections), below the SIP core's node.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stSipCoreCSipViaManagementSvc;
extern STraceNode g_stSipCoreCSipSymmetricUdpSvc;
extern STraceNode g_stSipCoreCSipPersistentConnectionList;
extern STraceNode g_stSipCoreCSipPersistentConnectionSvc;

// The SIP core's node must be registered first; false when a registration fails.
bool RegisterSipConnectionSvcTraceNodes();
void UnregisterSipConnectionSvcTraceNodes();
