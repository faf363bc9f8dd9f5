// Constants shared by the voice engine's own files.
#pragma once

#include <stddef.h>

namespace VoiceEngineInternal
{
// Room for an IP address as text.
inline constexpr size_t kADDRESS_TEXT = 64;
// The local copy of a digit (a feedback tone) ends this much before the digit does.
inline constexpr int kFEEDBACK_SHORTENING_MS = 80;
}  // namespace VoiceEngineInternal
