// One trace line of the engine's voice module with an engine's identifier, for the engine's
// parts that are not the engine core.
#pragma once

void VoiceTrace(long id, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
