// Trace node of the time package ("Time" under "Framework"); the framework start-up registers it.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkTime;
