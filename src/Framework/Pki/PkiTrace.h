// Trace node of the certificate classes ("Pki" under "Framework"); registered by the framework
// start-up.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkPki;
