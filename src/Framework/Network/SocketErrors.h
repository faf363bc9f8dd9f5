// Maps the operating system's error number of a failed socket call to one of the framework's
// socket result codes (0x80008400 to 0x8000840B, or 0x80000003 for argument errors).
#pragma once

#include "Framework/Basic/Result.h"

// The code for the calling thread's current errno; call it right after the failing call.
// Traces every error it maps (0x80008400 included) at level 2.
QvResult GetSocketErrorId();

// The same mapping for a given error number, without tracing.
QvResult MapSocketError(int nOsError);
