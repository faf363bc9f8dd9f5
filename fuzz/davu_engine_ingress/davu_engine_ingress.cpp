// The engine's packet ingress on arbitrary datagrams, as a host's transport hands them over: each
// input is a sequence of datagrams (a 2-byte big-endian length, then the bytes) given to channel 0
// of an engine that listens and plays, as RTP, or as RTCP when the length's top bit is set; after
// each, the playout asks for a 10 ms block, so what the jitter buffer took is decoded and mixed.
#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "support/AcceptingSndCard.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVU_transport.h"

int32_t g_nIngressSink = 0;

namespace
{
using CCard = test_support::CAcceptingSndCard;

class CSink : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override { return nLength; }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
};

struct SEngine
{
    SEngine() : pHandle(ZAVUVodizUveriz::Create())
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
        pBase->DORIVE_Release();
        pCore = static_cast<DORIVEBaseImpl*>(pBase);
        pCore->SetSndCardFactory([](DAVUSndCardStreamObserver*) { return new CCard(); });
        pCore->DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
        pCore->DORIVE_CreateChannel();
        pCore->SetExternalTransport(0, &sink);
        pCore->DORIVE_StartListen(0);
        pCore->DORIVE_StartPlayout(0);
    }
    ~SEngine() { ZAVUVodizUveriz::Delete(pHandle, true); }

    CSink sink;
    ZAVUVodizUveriz* pHandle;
    DORIVEBaseImpl* pCore;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static SEngine s_engine;
    DORIVEBaseImpl& rCore = *s_engine.pCore;
    size_t uPos = 0;
    while (uSize - uPos >= 2)
    {
        const bool bRtcp = (puData[uPos] & 0x80) != 0;
        const size_t uLength = static_cast<size_t>((puData[uPos] & 0x7F) << 8 | puData[uPos + 1]);
        uPos += 2;
        const size_t uTake = uLength < uSize - uPos ? uLength : uSize - uPos;
        const char* pcDatagram = reinterpret_cast<const char*>(puData + uPos);
        uPos += uTake;
        if (bRtcp)
        {
            rCore.RTCPProcess(0, pcDatagram, static_cast<int>(uTake));
        }
        else
        {
            rCore.RTPProcess(0, pcDatagram, static_cast<int>(uTake));
        }
        short aOut[2 * 960];
        int nSamples = 0;
        rCore.NeedMorePlayData(aOut, &nSamples, 16000, false, 0);
        for (int i = 0; i < nSamples; ++i)
        {
            g_nIngressSink += aOut[i];
        }
    }
    return 0;
}
