// Two adaptive codecs calling each other through a simulated link on the sample clock: A's packets
// queue behind a bottleneck, B's bandwidth estimate of them rides back in B's packets, and A's
// send rate must settle under the bottleneck and rise when it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "voice_engine/codecs/zudi/zudi_codec.h"
#include "ZudiTestSupport.h"

namespace
{
using zudi_test::Speech;

struct Side
{
    ZUDI_FIX_DAVU_inst* pInst = nullptr;
    uint16_t uSeq = 0;
    uint32_t uPacketStart = 0;  // RTP stamp of the packet being filled
    bool bFilling = false;
    Side()
    {
        EXPECT_EQ(0, ZUDI_FIX_DAVU_create(&pInst));
        EXPECT_EQ(0, ZUDI_FIX_DAVU_encoderinit(pInst, 0));
        EXPECT_EQ(0, ZUDI_FIX_DAVU_decoderinit(pInst));
    }
    ~Side() { ZUDI_FIX_DAVU_free(pInst); }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;
};

struct InFlight
{
    std::vector<uint16_t> vecWords;
    int16_t sLength;
    uint16_t uSeq;
    uint32_t uStamp;
    uint32_t uArrival;  // samples
};

constexpr int kHeaderBytes = 35;
constexpr uint32_t kSecond = 16000;

// A -> B through a link of the given rate (a FIFO: each packet with its headers leaves when the
// previous one has), B -> A free. Runs until uEnd or until the call-back after a 10 ms block
// says to stop.
class Call
{
public:
    explicit Call(const std::vector<int16_t>& vecSpeech) : m_vecSpeech(vecSpeech) {}

    template <typename F>
    void RunUntil(uint32_t uEnd, int iLinkBps, F&& fnAfterBlock)
    {
        for (; m_uNow < uEnd; m_uNow += 160)
        {
            const int16_t* psBlock = &m_vecSpeech[m_uNow % (m_vecSpeech.size() / 160 * 160)];
            // A sends into the link.
            std::vector<uint16_t> vecWords(ZUDIFIX_MAX_PAYLOAD_BYTES / 2 + 1);
            const int16_t sA = Encode(m_a, psBlock, vecWords.data());
            if (sA > 0)
            {
                const double dStart = std::max<double>(m_dLinkFree, m_uNow + 160);
                m_dLinkFree = dStart + (sA + kHeaderBytes) * 8.0 * kSecond / iLinkBps;
                m_queue.push_back({vecWords, sA, m_a.uSeq++, m_a.uPacketStart, (uint32_t)m_dLinkFree});
                m_vecPacketSamples.push_back(m_uNow + 160 - m_a.uPacketStart);
            }
            // B hears what has crossed the link by now.
            while (!m_queue.empty() && m_queue.front().uArrival <= m_uNow)
            {
                Receive(m_b, m_queue.front());
                m_queue.pop_front();
            }
            // B's packets reach A at once.
            const int16_t sB = Encode(m_b, psBlock, vecWords.data());
            if (sB > 0)
            {
                Receive(m_a, {vecWords, sB, m_b.uSeq++, m_b.uPacketStart, m_uNow + 160});
            }
            if (!fnAfterBlock())
            {
                m_uNow += 160;
                return;
            }
        }
    }

    int SendBitrateOfA() { return ZUDI_FIX_DAVU_GetSendBitrate(m_a.pInst); }
    // Samples a packet sent now waits before it starts to cross the link.
    double QueueDelay() const { return std::max(0.0, m_dLinkFree - m_uNow); }
    uint32_t Now() const { return m_uNow; }
    const std::vector<uint32_t>& PacketSamplesOfA() const { return m_vecPacketSamples; }

private:
    int16_t Encode(Side& s, const int16_t* psBlock, uint16_t* puWords)
    {
        if (!s.bFilling)
        {
            s.uPacketStart = m_uNow;
            s.bFilling = true;
        }
        const int16_t sLen = ZUDI_FIX_DAVU_encode(s.pInst, psBlock, puWords);
        EXPECT_GE(sLen, 0) << ZUDI_FIX_DAVU_GetErrorCode(s.pInst);
        if (sLen > 0)
        {
            s.bFilling = false;
        }
        return sLen;
    }

    static void Receive(Side& s, const InFlight& p)
    {
        EXPECT_EQ(0, ZUDI_FIX_DAVU_decode_BWE(s.pInst, p.vecWords.data(), p.sLength, p.uSeq, p.uStamp, p.uArrival));
        int16_t asOut[ZUDIFIX_MAX_OUTPUT_SAMPLES];
        int16_t sType = 0;
        EXPECT_GT(ZUDI_FIX_DAVU_decode_B(s.pInst, p.vecWords.data(), p.sLength, asOut, &sType), 0);
    }

    const std::vector<int16_t>& m_vecSpeech;
    Side m_a;
    Side m_b;
    std::deque<InFlight> m_queue;
    double m_dLinkFree = 0;
    uint32_t m_uNow = 0;
    std::vector<uint32_t> m_vecPacketSamples;
};

TEST(ZudiBottleneck, SendRateSettlesUnderTheLinkAndRisesWhenItOpens)
{
    const std::vector<int16_t> vecSpeech = Speech();
    ASSERT_GT(vecSpeech.size(), 16000u);
    Call call(vecSpeech);
    // The longest queue in each half of the last 10 s.
    double adMaxDelay[2] = {0, 0};
    call.RunUntil(20 * kSecond, 20000, [&] {
        if (call.Now() >= 10 * kSecond)
        {
            double& rMax = adMaxDelay[call.Now() >= 15 * kSecond ? 1 : 0];
            rMax = std::max(rMax, call.QueueDelay());
        }
        return true;
    });
    const int iSettled = call.SendBitrateOfA();
    printf("20 kbit/s link: rate %d, longest queue %.0f ms in 10-15 s, %.0f ms in 15-20 s\n", iSettled,
           adMaxDelay[0] / 16, adMaxDelay[1] / 16);
    EXPECT_GE(iSettled, 10000);
    EXPECT_LE(iSettled, 15400);
    // A rate above the link would grow the queue without bound; a settled one keeps it within a
    // packet of where it was.
    EXPECT_LE(adMaxDelay[1], adMaxDelay[0] + 960);
    EXPECT_LT(adMaxDelay[1], 0.5 * kSecond);
    const std::vector<uint32_t>& vecSizes = call.PacketSamplesOfA();
    const size_t uLastFive = std::min<size_t>(vecSizes.size(), 5 * kSecond / 960);
    EXPECT_EQ(std::vector<uint32_t>(uLastFive, 960), std::vector<uint32_t>(vecSizes.end() - uLastFive, vecSizes.end()));

    uint32_t uRoseAt = 0;
    call.RunUntil(80 * kSecond, 64000, [&] {
        if (call.SendBitrateOfA() > 24000)
        {
            uRoseAt = call.Now();
        }
        return uRoseAt == 0;
    });
    printf("64 kbit/s link: above 24000 after %.1f s, rate %d\n", (uRoseAt - 20.0 * kSecond) / kSecond,
           call.SendBitrateOfA());
    EXPECT_NE(0u, uRoseAt);
}
}  // namespace
