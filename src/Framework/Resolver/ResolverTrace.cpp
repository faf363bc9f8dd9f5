#include "Framework/Resolver/ResolverTrace.h"

STraceNode g_stFrameworkResolver;
