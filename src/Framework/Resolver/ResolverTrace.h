// Trace node of the DNS resolver; the framework start-up registers it under "Resolver".
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkResolver;
