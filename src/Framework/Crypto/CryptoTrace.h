// Trace node of the crypto classes ("Crypto" under "Framework"); registered by the framework
// start-up.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkCrypto;
