// Two engines calling each other in adaptive zUDI, A's packets through a token bucket on the test
// clock, B's back free: B's bandwidth estimate rides back in B's packets, and the rate A's send
// codec reads back must settle under the link and rise when it opens.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"

using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;

namespace
{
// Bytes below the RTP header (IP, UDP and link framing) counted against the link.
constexpr int kLowerHeaderBytes = 23;

std::vector<short> Speech()
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/codecs/speech16k.raw", std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> vec(strBytes.size() / 2 / 160 * 160);
    memcpy(vec.data(), strBytes.data(), vec.size() * 2);
    return vec;
}

// A link of a set rate: packets queue in order, and the one at the head leaves when the tokens
// filled since it got there, 1 ms of the test clock at a time, pay for its bytes. An idle link
// keeps no tokens, so every packet takes its size over the rate to cross, as on a serial line:
// tokens banked while idle would let packets through at their sending pace and hide the link from
// the far end, whose estimate reads the packets' arrival spacing.
class CBucketTransport : public DAVU_transport
{
public:
    CBucketTransport(DORIVEBaseImpl& rPeer, int nPeerChannel) : m_rPeer(rPeer), m_nPeerChannel(nPeerChannel) {}

    int SendPacket(int, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(static_cast<const char*>(pData), static_cast<const char*>(pData) + nLength);
        m_vecStamps.push_back(Stamp(m_queue.back()));
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }

    // Fills the bucket for 1 ms and hands over what it pays for.
    void Deliver(int iLinkBps)
    {
        std::vector<std::vector<char>> vecDue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dTokens = m_queue.empty() ? 0.0 : m_dTokens + iLinkBps / 8.0 / 1000.0;
            while (!m_queue.empty() && m_dTokens >= Cost(m_queue.front()))
            {
                m_dTokens -= Cost(m_queue.front());
                vecDue.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        for (const std::vector<char>& vecPacket : vecDue)
        {
            m_rPeer.RTPProcess(m_nPeerChannel, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
    }

    // How long, in ms, a packet sent now waits behind the queue.
    double QueueDelayMs(int iLinkBps)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        double dBytes = -m_dTokens;
        for (const std::vector<char>& vecPacket : m_queue)
        {
            dBytes += Cost(vecPacket);
        }
        return std::max(0.0, dBytes * 8.0 * 1000.0 / iLinkBps);
    }

    std::vector<uint32_t> Stamps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStamps;
    }

private:
    static double Cost(const std::vector<char>& vecPacket) { return double(vecPacket.size() + kLowerHeaderBytes); }
    static uint32_t Stamp(const std::vector<char>& vecPacket)
    {
        uint32_t uStamp = 0;
        for (size_t u = 4; u < 8 && u < vecPacket.size(); ++u)
        {
            uStamp = uStamp << 8 | static_cast<uint8_t>(vecPacket[u]);
        }
        return uStamp;
    }

    DORIVEBaseImpl& m_rPeer;
    int m_nPeerChannel;
    std::mutex m_mutex;
    std::deque<std::vector<char>> m_queue;
    std::vector<uint32_t> m_vecStamps;
    double m_dTokens = 0;
};

DAVU_CodecInst AdaptiveZudi()
{
    DAVU_CodecInst codec = {};
    codec.pltype = 103;
    snprintf(codec.plname, sizeof(codec.plname), "ZUDI");
    codec.plfreq = 16000;
    codec.pacsize = 960;
    codec.channels = 1;
    codec.rate = -1;
    return codec;
}

// A and B both send adaptive zUDI and both listen; A's packets cross the bucket.
class CBottleneckCall
{
public:
    CBottleneckCall() : m_vecSpeech(Speech())
    {
        EXPECT_EQ(0, m_a.Init());
        EXPECT_EQ(0, m_b.Init());
        EXPECT_TRUE(JoinEngines(m_a, m_b, m_nA, m_nB, m_pAtoB, m_pBtoA));
        for (CSteppedEngine* pEngine : {&m_a, &m_b})
        {
            const int nChannel = pEngine == &m_a ? m_nA : m_nB;
            EXPECT_EQ(0, pEngine->Api<DORIVECodec>().DORIVE_SetSendCodec(nChannel, AdaptiveZudi()));
            EXPECT_EQ(0, pEngine->Core().DORIVE_StartListen(nChannel));
            EXPECT_EQ(0, pEngine->Core().DORIVE_StartPlayout(nChannel));
            EXPECT_EQ(0, pEngine->Core().DORIVE_StartSend(nChannel));
        }
    }

    // 10 ms steps until uEndMs or until fnAfterStep says to stop.
    template <typename F>
    void RunUntil(uint64_t uEndMs, int iLinkBps, F&& fnAfterStep)
    {
        m_iLinkBps = iLinkBps;
        for (; m_uNowMs < uEndMs; m_uNowMs += 10)
        {
            const short* psBlock = &m_vecSpeech[(m_uNowMs / 10 * 160) % m_vecSpeech.size()];
            m_a.Card()->Step(psBlock);
            m_b.Card()->Step(psBlock);
            m_pBtoA->Deliver();
            for (int i = 0; i < 10; ++i)
            {
                m_clock.AdvanceMs(1);
                m_pAtoB->Deliver(iLinkBps);
            }
            if (!fnAfterStep())
            {
                m_uNowMs += 10;
                return;
            }
        }
    }

    int RateOfA()
    {
        DAVU_CodecInst codec = {};
        EXPECT_EQ(0, m_a.Api<DORIVECodec>().DORIVE_GetSendCodec(m_nA, codec));
        return codec.rate;
    }
    double QueueDelayMs() { return m_pAtoB->QueueDelayMs(m_iLinkBps); }
    uint64_t NowMs() const { return m_uNowMs; }
    std::vector<uint32_t> StampsOfA() { return m_pAtoB->Stamps(); }

private:
    CEngineTestClock m_clock{1000};
    std::vector<short> m_vecSpeech;
    // The engines send their last RTCP when they end: the transports outlive them.
    std::unique_ptr<CBucketTransport> m_pAtoB;
    std::unique_ptr<CLinkTransport> m_pBtoA;
    CSteppedEngine m_a;
    CSteppedEngine m_b;
    int m_nA = -1;
    int m_nB = -1;
    uint64_t m_uNowMs = 0;
    int m_iLinkBps = 1;
};

TEST(ZudiLink, SendRateSettlesUnderTheLinkAndRisesWhenItOpens)
{
    CBottleneckCall call;
    // The longest queue in each half of the last 10 s.
    double adMaxDelayMs[2] = {0, 0};
    call.RunUntil(20000, 20000, [&] {
        if (call.NowMs() >= 10000)
        {
            double& rMax = adMaxDelayMs[call.NowMs() >= 15000 ? 1 : 0];
            rMax = std::max(rMax, call.QueueDelayMs());
        }
        return true;
    });
    const int iSettled = call.RateOfA();
    printf("20 kbit/s link: rate %d, longest queue %.0f ms in 10-15 s, %.0f ms in 15-20 s\n", iSettled, adMaxDelayMs[0],
           adMaxDelayMs[1]);
    EXPECT_GE(iSettled, 10000);
    EXPECT_LE(iSettled, 15400);
    // A rate above the link grows the queue without bound; a settled one keeps it within a packet.
    EXPECT_LE(adMaxDelayMs[1], adMaxDelayMs[0] + 60);
    EXPECT_LT(adMaxDelayMs[1], 500);
    const std::vector<uint32_t> vecStamps = call.StampsOfA();
    ASSERT_GT(vecStamps.size(), 100u);
    // The last 5 s went out in 60 ms packets.
    std::vector<uint32_t> vecSteps;
    for (size_t u = vecStamps.size() - 5000 / 60; u < vecStamps.size(); ++u)
    {
        vecSteps.push_back(vecStamps[u] - vecStamps[u - 1]);
    }
    EXPECT_EQ(std::vector<uint32_t>(vecSteps.size(), 960), vecSteps);

    uint64_t uRoseAtMs = 0;
    call.RunUntil(80000, 64000, [&] {
        if (call.RateOfA() > 24000)
        {
            uRoseAtMs = call.NowMs();
        }
        return uRoseAtMs == 0;
    });
    printf("64 kbit/s link: above 24000 after %.1f s, rate %d\n", (double(uRoseAtMs) - 20000) / 1000, call.RateOfA());
    EXPECT_NE(0u, uRoseAtMs);
}
}  // namespace
