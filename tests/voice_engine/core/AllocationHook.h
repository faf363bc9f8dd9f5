// This binary replaces the global allocation functions (AudioThreadTest.cpp the single-object
// forms, ResamplerTest.cpp the array forms); each replacement reports here, so an allocation made
// inside an audio callback is counted whichever form made it.
#pragma once

#include <stdint.h>

namespace ve_test
{
void NoteAllocation();
uint64_t AudioThreadAllocations();
}  // namespace ve_test
