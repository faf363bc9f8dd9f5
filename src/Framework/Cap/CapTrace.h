// Trace node of this package ("Cap" under the framework node, registered by the framework start-up).
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkCap;
