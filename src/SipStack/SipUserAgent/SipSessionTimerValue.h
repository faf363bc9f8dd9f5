// Reads the delta-seconds of a received Session-Expires or Min-SE value.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True when [pc, pcEnd) is 1 to 10 decimal digits whose value fits 32 bits.
bool QvReadDeltaSeconds(const char* pc, const char* pcEnd, uint32_t& ruValue);
