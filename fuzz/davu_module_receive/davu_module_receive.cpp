// The whole RTP/RTCP module on arbitrary datagrams, as the channel hands them over: each input is
// a sequence of datagrams (a 2-byte big-endian length, then the bytes) given to IncomingPacket,
// which tells RTP from RTCP; a datagram whose last byte has its top three bits set is followed by
// Process. The module sends its own RTP and RTCP to a transport that only counts.
#include <stddef.h>
#include <stdint.h>

#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

uint32_t g_uModuleSink = 0;

namespace
{
class CSink : public DAVU_transport, public DAVURtpData
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        g_uModuleSink += static_cast<uint32_t>(nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override
    {
        g_uModuleSink += static_cast<uint32_t>(nLength);
        return 0;
    }
    int32_t OnReceivedPayloadData(const uint8_t* puData, uint16_t uSize, const DAVURTPHeader*) override
    {
        for (uint16_t i = 0; i < uSize; ++i)
        {
            g_uModuleSink += puData[i];
        }
        return 0;
    }
};

struct SModule
{
    SModule() : pModule(DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(1, true))
    {
        pModule->InitReceiver();
        pModule->InitSender();
        pModule->RegisterIncomingDataCallback(&sink);
        pModule->RegisterSendTransport(&sink);
        pModule->SetRTCPStatus(kRtcpCompound);
        pModule->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
        pModule->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
        pModule->SetSendingStatus(true);
    }

    CSink sink;
    DAVUModuleRtpRtcp* pModule;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static SModule s_module;
    DAVUModuleRtpRtcp& rModule = *s_module.pModule;
    size_t uPos = 0;
    while (uSize - uPos >= 2)
    {
        const size_t uLength = static_cast<size_t>(puData[uPos] << 8 | puData[uPos + 1]);
        uPos += 2;
        const size_t uTake = uLength < uSize - uPos ? uLength : uSize - uPos;
        const uint8_t* puDatagram = puData + uPos;
        uPos += uTake;
        rModule.IncomingPacket(uTake > 0 ? puDatagram : nullptr, static_cast<uint16_t>(uTake));
        if (uTake > 0 && (puDatagram[uTake - 1] & 0xE0) == 0xE0)
        {
            rModule.Process();
        }
    }
    uint16_t uRtt = 0;
    rModule.RTT(rModule.RemoteSSRC(), &uRtt, nullptr, nullptr, nullptr);
    g_uModuleSink += uRtt;
    return 0;
}
