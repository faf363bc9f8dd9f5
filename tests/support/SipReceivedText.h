// A SIP message from text, as a transport hands one over: the header block fed up to its blank
// line and committed (headers parse on first access). For tests, benchmarks and fuzz targets
// that start from message text; the body is not framed.
#pragma once

#include <string>

#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"

namespace sip_test
{
// Reference count 1: the caller releases the packet.
inline CSipPacket* ReceiveHeaderBlock(const std::string& rstrText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rstrText.data();
    const char* const pcEnd = pc + rstrText.size();
    while (pc < pcEnd)
    {
        const char* const pcBefore = pc;
        const QvResult res = pPacket->AppendRawData(pc, pcEnd);
        if (res == resS_SIPPARSER_END_OF_HEADERS || QV_FAILED(res) || pc == pcBefore)
        {
            break;
        }
    }
    pPacket->CommitRawDataList(nullptr);
    return pPacket;
}
}  // namespace sip_test
