// Trace nodes that the framework registers for modules this system does not contain, so that
// trace paths naming them still resolve.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkNokaraSs;                       // "NokaraSs" under "Crypto"
extern STraceNode g_stFrameworkKerberos;                       // "Kerberos"
extern STraceNode g_stFrameworkNetworkCPollRequestStatus;      // "CPollRequestStatus"
extern STraceNode g_stFrameworkNetworkCPollRequestStatusPoll;  // "CPollRequestStatusPoll"
extern STraceNode g_stFrameworkRegExp;                         // "RegExp"
