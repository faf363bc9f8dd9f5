// Constants and helpers shared by the RTP/RTCP module's own files.
#pragma once

#include <stdint.h>

namespace RtpRtcpInternal
{
// RTP timestamps of video count at 90 kHz.
inline constexpr uint32_t kVideoFrequency = 90000;

// RTCP packet types.
inline constexpr uint8_t kPtSR = 200;
inline constexpr uint8_t kPtRR = 201;
inline constexpr uint8_t kPtSDES = 202;
inline constexpr uint8_t kPtBYE = 203;
inline constexpr uint8_t kPtAPP = 204;
inline constexpr uint8_t kPtRTPFB = 205;
inline constexpr uint8_t kPtPSFB = 206;
inline constexpr uint8_t kPtXR = 207;

// The XR block type of VoIP metrics, and the bytes of one report block.
inline constexpr uint8_t kXRVoIPMetricBlock = 7;
inline constexpr uint32_t kReportBlockLength = 24;

// Pointers in traces keep the 32-bit form of the texts.
inline unsigned Ptr32(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}
}  // namespace RtpRtcpInternal
