// Trace nodes of the network package; the framework start-up registers them under "Network".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkNetwork;
extern STraceNode g_stFrameworkNetworkCPollSocket;
extern STraceNode g_stFrameworkNetworkCPollSocketPoll;
extern STraceNode g_stFrameworkNetworkCTcpServerSocket;
extern STraceNode g_stFrameworkNetworkCTcpSocket;
extern STraceNode g_stFrameworkNetworkCTcpSocketSendRecv;
extern STraceNode g_stFrameworkNetworkCUdpSocket;
extern STraceNode g_stFrameworkNetworkSocketErrors;
