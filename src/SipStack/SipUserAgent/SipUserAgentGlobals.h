// Identifiers the user-agent services use to create the stack's own classes.
#pragma once

#include "Framework/ECom/SEComGuid.h"

// The request context class, created by name.
inline constexpr SEComGuid g_clsidSipRequestContext = MakeEComGuid("CSipRequestContext");
