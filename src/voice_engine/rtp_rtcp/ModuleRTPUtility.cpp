/*
 * Reads time, random numbers and RTP header fields. The wall-clock functions all go through
 * WallClock, so a simulated test clock moves them together; they differ in unit and epoch. Random
 * words are drawn as bytes from a chain of three sources, the next being tried when the one before
 * fails. The parser borrows a range of bytes: RTCP() tells the two packet kinds apart by one byte,
 * and Parse() walks the header forward, checking lengths as it goes.
 */
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/clock/PlatformClock.h"

namespace ModuleRTPUtility
{
namespace
{
constexpr uint8_t kRtcpFirstType = 200;
constexpr uint8_t kRtcpLastType = 207;
constexpr uint8_t kRtcpFir = 192;
constexpr uint16_t kProfileEnergy = 0xF0F0;
constexpr uint16_t kProfileTFRC = 0xBEDE;
constexpr uint32_t kTFRCDataLength = 8;

bool ReadDevURandom(uint8_t* pBuffer, size_t uLength)
{
    const int nFd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        return false;
    }
    size_t uDone = 0;
    while (uDone < uLength)
    {
        const ssize_t n = read(nFd, pBuffer + uDone, uLength - uDone);
        if (n <= 0 && errno != EINTR)
        {
            break;
        }
        uDone += n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(nFd);
    return uDone == uLength;
}

// Last resort when the kernel's generator cannot be read: at least different per call.
uint64_t MixedClock()
{
    static std::atomic<uint64_t> s_uCounter{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter moves by an odd step, so two calls in the same nanosecond still start from
    // different inputs. The shift and multiply steps below are reversible, so different inputs
    // give different results.
    uint64_t u = (static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec)) ^
                 (s_uCounter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed));
    u ^= u >> 30;
    u *= 0xBF58476D1CE4E5B9ull;
    u ^= u >> 27;
    u *= 0x94D049BB133111EBull;
    return u ^ (u >> 31);
}

// Tries getrandom, then the device, then the mixed clock, and fills the buffer in any case, which
// is why it reports no failure. The device read starts again at the first byte and overwrites what
// getrandom left.
void RandomBytes(uint8_t* pBuffer, size_t uLength)
{
    size_t uDone = 0;
    while (uDone < uLength)
    {
        const ssize_t n = getrandom(pBuffer + uDone, uLength - uDone, 0);
        if (n > 0)
        {
            uDone += static_cast<size_t>(n);
        }
        else if (errno != EINTR)
        {
            break;
        }
    }
    if (uDone == uLength || ReadDevURandom(pBuffer, uLength))
    {
        return;
    }
    // Eight bytes per clock value, lowest byte first; the second test on b cuts the last block
    // short, so a length of 4 uses the low half of one value.
    for (size_t u = 0; u < uLength; u += 8)
    {
        const uint64_t uMix = MixedClock();
        for (size_t b = 0; b < 8 && u + b < uLength; ++b)
        {
            pBuffer[u + b] = static_cast<uint8_t>(uMix >> (8 * b));
        }
    }
}
}  // namespace

// A simulated reading of 2500 ms gives 1600000002 s and 500000 µs. An installed test clock whose
// reading is not simulated falls through to the system's clock.
void WallClock(uint32_t& rSeconds, uint32_t& rMicroseconds)
{
    if (platform::IsTestClockInstalled())
    {
        const platform::SClockReading stReading = platform::ReadClock();
        if (stReading.bSimulated)
        {
            rSeconds = kTestClockEpochSeconds + static_cast<uint32_t>(stReading.uMs / 1000u);
            rMicroseconds = static_cast<uint32_t>(stReading.uMs % 1000u) * 1000u;
            return;
        }
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    rSeconds = static_cast<uint32_t>(ts.tv_sec);
    rMicroseconds = static_cast<uint32_t>(ts.tv_nsec / 1000);
}

uint32_t GetTimeInMS()
{
    uint32_t uSeconds = 0;
    uint32_t uMicroseconds = 0;
    WallClock(uSeconds, uMicroseconds);
    return uSeconds * 1000u + uMicroseconds / 1000u;
}

uint32_t GetTimeInMicroSeconds()
{
    uint32_t uSeconds = 0;
    uint32_t uMicroseconds = 0;
    WallClock(uSeconds, uMicroseconds);
    // Wraps about every 71.6 minutes, the millisecond clock about every 49.7 days; differences
    // hold for shorter gaps only.
    return uSeconds * 1000000u + uMicroseconds;
}

int32_t CurrentNTP(uint32_t& rSecs, uint32_t& rFrac)
{
    uint32_t uSeconds = 0;
    uint32_t uMicroseconds = 0;
    WallClock(uSeconds, uMicroseconds);
    rSecs = uSeconds + kNtpJan1970;
    // 500000 µs become 2147483648, half of 2^32. With at most 999999 µs the product stays below
    // 2^32, so the cast cannot overflow.
    rFrac = static_cast<uint32_t>(uMicroseconds / 1e6 * 4294967296.0);
    return 0;
}

uint32_t CurrentRTP(uint32_t frequency)
{
    uint32_t uSecs = 0;
    uint32_t uFrac = 0;
    CurrentNTP(uSecs, uFrac);
    const float fPart = static_cast<float>(uFrac) * (1.0f / 4294967296.0f) * static_cast<float>(frequency);
    // At 8000 Hz half a second adds 4000 ticks to 8000 × seconds.
    return frequency * uSecs + static_cast<uint32_t>(fPart);
}

uint32_t ConvertNTPTimeToMS(uint32_t ntpSecs, uint32_t ntpFrac)
{
    const float fMs = static_cast<float>(ntpFrac) * (1.0f / 4294967296.0f) * 1000.0f;
    return ntpSecs * 1000u + static_cast<uint32_t>(fMs);
}

uint32_t RandomUWord32()
{
    uint8_t au[4];
    RandomBytes(au, sizeof(au));
    return BufferToUWord32(au);
}

uint16_t RandomUWord16()
{
    uint8_t au[2];
    RandomBytes(au, sizeof(au));
    return BufferToUWord16(au);
}

// Compares a prefix when n is short: with n = 3, "red" matches "REDX", and n = 0 matches anything.
// To compare whole names, n must exceed the length of the shorter one.
bool StringCompare(const char* str1, const char* str2, uint32_t n)
{
    return strncasecmp(str1, str2, n) == 0;
}

uint32_t pow2(uint8_t n)
{
    return n < 32 ? 1u << n : 0u;
}

void AssignUWord32ToBuffer(uint8_t* dataBuffer, uint32_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 24);
    dataBuffer[1] = static_cast<uint8_t>(value >> 16);
    dataBuffer[2] = static_cast<uint8_t>(value >> 8);
    dataBuffer[3] = static_cast<uint8_t>(value);
}

void AssignUWord24ToBuffer(uint8_t* dataBuffer, uint32_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 16);
    dataBuffer[1] = static_cast<uint8_t>(value >> 8);
    dataBuffer[2] = static_cast<uint8_t>(value);
}

void AssignUWord16ToBuffer(uint8_t* dataBuffer, uint16_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 8);
    dataBuffer[1] = static_cast<uint8_t>(value);
}

uint16_t BufferToUWord16(const uint8_t* dataBuffer)
{
    return static_cast<uint16_t>((dataBuffer[0] << 8) | dataBuffer[1]);
}

uint32_t BufferToUWord32(const uint8_t* dataBuffer)
{
    // The bytes are widened to unsigned before the shift; as a signed int, a first byte of 0x80 or
    // more would reach the sign bit.
    return (static_cast<uint32_t>(dataBuffer[0]) << 24) | (static_cast<uint32_t>(dataBuffer[1]) << 16) |
           (static_cast<uint32_t>(dataBuffer[2]) << 8) | dataBuffer[3];
}

// A null pointer gives an empty range whatever the length says, so both methods return false for
// it. The bytes must outlive the parser.
RTPHeaderParser::RTPHeaderParser(const uint8_t* rtpData, uint32_t rtpDataLength)
    : _ptrRTPDataBegin(rtpData), _ptrRTPDataEnd(rtpData != nullptr ? rtpData + rtpDataLength : nullptr)
{
}

// In an RTP packet this byte holds the marker and the payload type. With the marker set, types 64
// and 72 to 79 read as 192 and 200 to 207 and count as RTCP, so media must not use them.
bool RTPHeaderParser::RTCP() const
{
    if (_ptrRTPDataEnd - _ptrRTPDataBegin < 2)
    {
        return false;
    }
    const uint8_t uType = _ptrRTPDataBegin[1];
    return uType == kRtcpFir || (uType >= kRtcpFirstType && uType <= kRtcpLastType);
}

bool RTPHeaderParser::Parse(DAVURTPHeader& parsedPacket, uint32_t& tfrcValue1, uint32_t& tfrcValue2) const
{
    const ptrdiff_t nLength = _ptrRTPDataEnd - _ptrRTPDataBegin;
    if (nLength < 12)
    {
        return false;
    }
    const uint8_t* const p = _ptrRTPDataBegin;
    if ((p[0] >> 6) != 2)
    {
        return false;
    }
    const uint8_t uCC = p[0] & 0x0F;
    const ptrdiff_t nCsrcEnd = 12 + 4 * uCC;
    if (nLength < nCsrcEnd)
    {
        return false;
    }
    parsedPacket.markerBit = p[1] >> 7;
    parsedPacket.payloadType = p[1] & 0x7F;
    parsedPacket.sequenceNumber = BufferToUWord16(p + 2);
    parsedPacket.timestamp = BufferToUWord32(p + 4);
    parsedPacket.ssrc = BufferToUWord32(p + 8);
    parsedPacket.numCSRCs = uCC;
    parsedPacket.paddingLength = (p[0] & 0x20) != 0 ? p[nLength - 1] : 0;
    for (uint8_t u = 0; u < uCC; ++u)
    {
        parsedPacket.arrOfCSRCs[u] = BufferToUWord32(p + 12 + 4 * u);
    }
    parsedPacket.type.Audio.numEnergy = uCC;
    // Final when no extension follows: 2 CSRCs give 12 + 8 = 20. With an extension of 8 data bytes
    // it becomes 20 + 4 + 8 = 32 at the end.
    parsedPacket.headerLength = static_cast<uint16_t>(nCsrcEnd);
    if ((p[0] & 0x10) == 0)
    {
        return true;
    }
    const uint8_t* const pExtension = p + nCsrcEnd;
    const ptrdiff_t nRemaining = _ptrRTPDataEnd - pExtension;
    if (nRemaining < 4)
    {
        return false;
    }
    // In 32 bits: a word count of 16384 or more must not wrap to a short extension.
    const uint32_t uDataLength = 4u * BufferToUWord16(pExtension + 2);
    if (static_cast<uint64_t>(nRemaining) < uDataLength + 4u)
    {
        return false;
    }
    const uint16_t uProfile = BufferToUWord16(pExtension);
    const uint8_t* const pData = pExtension + 4;
    if (uProfile == kProfileEnergy)
    {
        // One energy byte per CSRC, in whole 4-byte words: 3 CSRCs fit in one word, 5 need two.
        if (uCC > uDataLength)
        {
            return false;
        }
        for (uint8_t u = 0; u < uCC; ++u)
        {
            parsedPacket.type.Audio.arrOfEnergy[u] = pData[u];
        }
    }
    else if (uProfile == kProfileTFRC && uDataLength == kTFRCDataLength)
    {
        // Byte 0 is left out: the first value has 24 bits, the second 32. Another profile or
        // length leaves both as the caller set them, yet its bytes still count in the header
        // length.
        tfrcValue1 = (static_cast<uint32_t>(pData[1]) << 16) | (static_cast<uint32_t>(pData[2]) << 8) | pData[3];
        tfrcValue2 = BufferToUWord32(pData + 4);
    }
    // The header length is a 16-bit field: a longer header (only in a view above 64 kB) would
    // place the payload wrongly.
    const uint32_t uHeaderLength = static_cast<uint32_t>(nCsrcEnd) + 4u + uDataLength;
    if (uHeaderLength > 0xFFFFu)
    {
        return false;
    }
    parsedPacket.headerLength = static_cast<uint16_t>(uHeaderLength);
    return true;
}
}  // namespace ModuleRTPUtility
