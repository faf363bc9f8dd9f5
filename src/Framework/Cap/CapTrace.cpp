#include "Framework/Cap/CapTrace.h"

STraceNode g_stFrameworkCap;
