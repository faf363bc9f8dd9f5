// Fuzz support: a fuzz input read as a run of datagrams, each a 2-byte big-endian length and its
// bytes (at most 1500). Each is copied into a heap block of exactly its size, so that a read past
// it is seen, and handed on when it parses as RTP with a payload left after header and padding.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace test_support
{
// fn(header, packet, uPayloadLength) for each RTP datagram of the input, in order.
template <typename F>
void ForEachRtpDatagram(const uint8_t* puData, size_t uSize, F&& fn)
{
    size_t uPos = 0;
    while (uPos + 2 <= uSize)
    {
        const size_t uLength = static_cast<size_t>(puData[uPos] << 8 | puData[uPos + 1]);
        uPos += 2;
        if (uLength > uSize - uPos || uLength > 1500)
        {
            return;
        }
        std::unique_ptr<uint8_t[]> pPacket(new uint8_t[uLength == 0 ? 1 : uLength]);
        memcpy(pPacket.get(), puData + uPos, uLength);
        uPos += uLength;
        DAVURTPHeader header;
        memset(&header, 0, sizeof(header));
        uint32_t u1 = 0;
        uint32_t u2 = 0;
        if (ModuleRTPUtility::RTPHeaderParser(pPacket.get(), static_cast<uint32_t>(uLength)).Parse(header, u1, u2) &&
            header.headerLength + header.paddingLength < uLength)
        {
            fn(header, pPacket.get(), static_cast<uint16_t>(uLength - header.headerLength - header.paddingLength));
        }
    }
}
}  // namespace test_support
