/*
 * Storage for the two trace nodes that the session handler registers.
 */
#include "platform/audiosession/AudioSessionTrace.h"

STraceNode g_stDarwinHelpers;
STraceNode g_stDarwinHelpersCDarwinCoreAudioSessionHandler;
