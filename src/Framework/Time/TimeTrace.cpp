#include "Framework/Time/TimeTrace.h"

STraceNode g_stFrameworkTime;
