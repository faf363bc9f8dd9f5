// The voice engine's RTP header parser on arbitrary datagrams: it reads only within the datagram
// and what it accepts is a header that fits in it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

// Parses the input as RTP whatever the RTCP check answered, then rebuilds the expected header
// layout from the raw bytes and traps where the parser's result disagrees; a rejected input ends
// the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    const ModuleRTPUtility::RTPHeaderParser parser(puData, static_cast<uint32_t>(uSize));
    const bool bRtcp = parser.RTCP();
    // One-way check: an RTCP verdict needs a second byte of 192 or 200 to 207, but such a byte
    // without the verdict passes.
    if (bRtcp && (uSize < 2 || (puData[1] != 192 && (puData[1] < 200 || puData[1] > 207))))
    {
        __builtin_trap();
    }
    DAVURTPHeader header;
    memset(&header, 0, sizeof(header));
    uint32_t uTfrc1 = 0;
    uint32_t uTfrc2 = 0;
    if (!parser.Parse(header, uTfrc1, uTfrc2))
    {
        return 0;
    }
    // With 2 CSRCs this gives 12 + 8 = 20.
    const uint32_t uCsrcEnd = 12u + 4u * header.numCSRCs;
    const bool bExtension = (puData[0] & 0x10) != 0;
    // Without the extension bit the header must end exactly at uCsrcEnd; with it, at least 4 bytes
    // later. Nonzero TFRC values need exactly 12 more, so 32 for 2 CSRCs.
    const bool bBad = uSize < 12 || (puData[0] >> 6) != 2 || header.numCSRCs > kRtpCsrcSize ||
                      header.type.Audio.numEnergy != header.numCSRCs || header.headerLength > uSize ||
                      header.headerLength < uCsrcEnd || (!bExtension && header.headerLength != uCsrcEnd) ||
                      (bExtension && header.headerLength < uCsrcEnd + 4) ||
                      header.paddingLength != ((puData[0] & 0x20) != 0 ? puData[uSize - 1] : 0) ||
                      ((uTfrc1 != 0 || uTfrc2 != 0) && header.headerLength != uCsrcEnd + 12);
    if (bBad)
    {
        __builtin_trap();
    }
    return 0;
}
