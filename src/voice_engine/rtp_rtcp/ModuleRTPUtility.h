// The RTP/RTCP module's toolbox: the classifier and header parser for received datagrams, the
// module's clocks, payload registry entries, random identifiers, name comparison and big-endian
// byte access. Everything is reentrant and takes no lock.
#pragma once

#include <stdint.h>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

namespace ModuleRTPUtility
{
// Seconds from 1900 (NTP) to 1970 (Unix).
constexpr uint32_t kNtpJan1970 = 2208988800u;
// Under a simulated test clock the wall clock reads this Unix time plus the simulated
// milliseconds, so that every run sees the same times.
constexpr uint32_t kTestClockEpochSeconds = 1600000000u;

constexpr int kPayloadNameSize = 32;

struct AudioPayload
{
    uint32_t frequency;  // the RTP clock rate, Hz
    uint8_t channels;
    uint8_t bitsPerSample;  // 0 for frame-based codecs
    uint32_t rate;          // bit/s, 0 = unspecified
};

struct VideoPayload
{
    DAVURTPVideoCodecTypes videoCodecType;
    uint32_t maxRate;
};

union PayloadUnion
{
    AudioPayload Audio;
    VideoPayload Video;
};

// One registered payload type of a send or receive registry. "red" carries neither description.
struct Payload
{
    char name[kPayloadNameSize];
    bool audio;
    PayloadUnion typeSpecific;
};

// The wall clock behind every module time: the time of day, or the simulated test clock.
void WallClock(uint32_t& rSeconds, uint32_t& rMicroseconds);
// Milliseconds of the wall clock, modulo 2^32: users take differences.
uint32_t GetTimeInMS();
// Microseconds of the wall clock, modulo 2^32 (the TFRC clock).
uint32_t GetTimeInMicroSeconds();
// 0, always.
int32_t CurrentNTP(uint32_t& rSecs, uint32_t& rFrac);
// The NTP time scaled to the clock rate, modulo 2^32.
uint32_t CurrentRTP(uint32_t frequency);
uint32_t ConvertNTPTimeToMS(uint32_t ntpSecs, uint32_t ntpFrac);

// Unpredictable values from the kernel's generator, for SSRCs, first sequence numbers and
// timestamp offsets (RFC 3550 §5.1, §8).
uint32_t RandomUWord32();
uint16_t RandomUWord16();

// Case-insensitive; true when both texts agree over at most n characters.
bool StringCompare(const char* str1, const char* str2, uint32_t n);
// 1 << n, 0 for n of 32 or more.
uint32_t pow2(uint8_t n);

void AssignUWord32ToBuffer(uint8_t* dataBuffer, uint32_t value);
void AssignUWord24ToBuffer(uint8_t* dataBuffer, uint32_t value);
void AssignUWord16ToBuffer(uint8_t* dataBuffer, uint16_t value);
uint16_t BufferToUWord16(const uint8_t* dataBuffer);
uint32_t BufferToUWord32(const uint8_t* dataBuffer);

// A view of one received datagram; it owns nothing.
class RTPHeaderParser
{
public:
    RTPHeaderParser(const uint8_t* rtpData, uint32_t rtpDataLength);

    // Second byte 192 or 200 to 207; false for a view shorter than 2 bytes.
    bool RTCP() const;
    // Fills the header (cleared by the caller) and the two TFRC values of a TFRC extension
    // (set to 0 by the caller). False for a malformed header; the record is then partly filled.
    bool Parse(DAVURTPHeader& parsedPacket, uint32_t& tfrcValue1, uint32_t& tfrcValue2) const;

private:
    const uint8_t* const _ptrRTPDataBegin;
    const uint8_t* const _ptrRTPDataEnd;
};
}  // namespace ModuleRTPUtility
