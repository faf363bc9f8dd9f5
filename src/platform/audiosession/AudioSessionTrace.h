// Trace nodes of the audio session: "DarwinHelpers" under the root, "DCASHandler" below it.
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stDarwinHelpers;
extern STraceNode g_stDarwinHelpersCDarwinCoreAudioSessionHandler;
