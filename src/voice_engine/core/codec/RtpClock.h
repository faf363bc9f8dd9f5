// A codec's RTP clock: its sampling rate, except G.722's, which RFC 3551 keeps at 8000 Hz for
// compatibility while the codec samples at 16000.
#pragma once

#include <strings.h>

inline int RtpClockOf(const char* payloadName, int samplingFrequency)
{
    return payloadName != nullptr && strcasecmp(payloadName, "g722") == 0 ? 8000 : samplingFrequency;
}
