// Benchmark support: an engine on a sound card the benchmark steps, and a transport straight into
// a peer engine's packet ingress.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "support/AcceptingSndCard.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVU_transport.h"

namespace bench_engine
{
// Straight into the peer's ingress, on the sending thread; RTCP is dropped.
class CDirectTransport : public DAVU_transport
{
public:
    CDirectTransport(DORIVEBaseImpl& rPeer, int nChannel) : m_rPeer(rPeer), m_nChannel(nChannel) {}
    int SendPacket(int, const void* pData, int nLength) override
    {
        m_rPeer.RTPProcess(m_nChannel, static_cast<const char*>(pData), nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }

private:
    DORIVEBaseImpl& m_rPeer;
    int m_nChannel;
};

class CBenchEngine
{
public:
    explicit CBenchEngine(int nRate = 16000) : m_nRate(nRate), m_pHandle(ZAVUVodizUveriz::Create())
    {
        Core().SetSndCardFactory([](DAVUSndCardStreamObserver*) { return new test_support::CAcceptingSndCard(); });
        Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
    }
    ~CBenchEngine() { ZAVUVodizUveriz::Delete(m_pHandle, true); }
    CBenchEngine(const CBenchEngine&) = delete;
    CBenchEngine& operator=(const CBenchEngine&) = delete;
    DORIVEBaseImpl& Core()
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(m_pHandle);
        pBase->DORIVE_Release();
        return *static_cast<DORIVEBaseImpl*>(pBase);
    }
    ZAVUVodizUveriz* Handle() { return m_pHandle; }
    // One block captured and sent; the card reports nDelayMs of sound waiting to be played.
    void Capture(short* psMic, int nDelayMs = 0)
    {
        unsigned int uLevel = 0;
        Core().RecordedDataIsAvailable(psMic, &uLevel, m_nRate / 100, nDelayMs, 0, m_nRate, 0, nullptr);
    }
    // One block mixed for playout.
    const short* Playout()
    {
        int nSamples = 0;
        Core().NeedMorePlayData(m_aOut, &nSamples, m_nRate, false, 0);
        benchmark::DoNotOptimize(m_aOut);
        return m_aOut;
    }
    // One block captured and sent, one mixed for playout.
    void Block(short* psMic)
    {
        Capture(psMic);
        Playout();
    }

private:
    int m_nRate;
    ZAVUVodizUveriz* m_pHandle;
    short m_aOut[2 * 960] = {};
};
// An engine on the installed sound device whose two channels send to each other, both listening.
inline DORIVEBaseImpl& LoopedEngine(ZAVUVodizUveriz*& rpHandle,
                                    std::vector<std::unique_ptr<CDirectTransport>>& rvecTransports)
{
    rpHandle = ZAVUVodizUveriz::Create();
    DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(rpHandle);
    pBase->DORIVE_Release();
    DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(pBase);
    rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
    for (int ch = 0; ch < 2; ++ch)
    {
        rCore.DORIVE_CreateChannel();
        rvecTransports.push_back(std::make_unique<CDirectTransport>(rCore, 1 - ch));
        rCore.SetExternalTransport(ch, rvecTransports.back().get());
        rCore.DORIVE_StartListen(ch);
    }
    return rCore;
}
}  // namespace bench_engine
