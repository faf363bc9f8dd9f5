// The engine on a machine without a sound device (ALSA cannot open the PCM): the observer hears
// that capture and playout cannot start, and a sending channel still sends RTP, 20 ms of silence
// per packet, and its out-of-band DTMF events.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "EngineTestSupport.h"
#include "base/audiounit/CAudioComponent.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"

namespace
{
// Runs a whole engine against an ALSA device name that does not exist and checks that audio
// packets and DTMF events still leave. The transport stores every RTP packet and the observer
// every error code, each behind a mutex because the engine may call them while the test is
// polling. The test waits for enough packets of each payload type, shuts the engine down and only
// then examines the first batch packet by packet.
class CCountingSendTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        m_vecPackets.emplace_back(pu, pu + nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }

    std::vector<std::vector<uint8_t>> Packets()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPackets;
    }
    size_t CountOfType(int nPt)
    {
        size_t uCount = 0;
        // Packets takes the lock and returns a copy. Locking here as well would deadlock, as
        // std::mutex cannot be taken twice by one thread.
        for (const auto& vec : Packets())
        {
            // The length check keeps the header read within the packet, and the mask removes the
            // marker bit that shares the byte with the payload type.
            uCount += vec.size() >= 12 && (vec[1] & 0x7F) == nPt ? 1 : 0;
        }
        return uCount;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_vecPackets;
};

class CErrorObserver : public ZAVUVodizUverizObserver
{
public:
    void CallbackOnError(int nErrCode, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecErrors.push_back(nErrCode);
    }
    void CallbackOnTrace(DAVU::TraceLevel, const char*, int) override {}
    // Looks for the code anywhere in the list, so the order of the errors and any repeats do not
    // matter.
    bool Heard(int nCode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int n : m_vecErrors)
        {
            if (n == nCode)
            {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_vecErrors;
};

uint32_t Timestamp(const std::vector<uint8_t>& vec)
{
    return uint32_t(vec[4]) << 24 | uint32_t(vec[5]) << 16 | uint32_t(vec[6]) << 8 | vec[7];
}

uint16_t Sequence(const std::vector<uint8_t>& vec)
{
    // The bytes are widened to int for the shift; the cast brings the result back to the 16 bits
    // of a sequence number.
    return uint16_t(vec[2] << 8 | vec[3]);
}

TEST(EngineWithoutSoundDevice, SendsSilenceEvery20msAndItsDtmfEvents)
{
    platform::CAudioComponent::Install(nullptr);
    // The name stays set beyond this engine's life, so it is put back at the end of the test.
    platform::CAudioComponent::SetAlsaPcmName("kavelo_vumo_no_such_pcm");
    {
        // The observer and the transport are declared before the engine's owner and so are
        // destroyed after it, on an early return from an assertion too.
        CErrorObserver observer;
        CCountingSendTransport transport;
        // Deleted first, whatever assertion ends the test.
        std::unique_ptr<ZAVUVodizUveriz, void (*)(ZAVUVodizUveriz*)> pEngine(
            ZAVUVodizUveriz::Create(), [](ZAVUVodizUveriz* p) { ZAVUVodizUveriz::Delete(p, true); });
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pEngine.get());
        // Gives back the reference taken by DORIVE_GetInterface straight away. pBase and rCore are
        // used after this and depend on pEngine alone to keep the engine alive.
        pBase->DORIVE_Release();
        DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(pBase);
        ASSERT_EQ(0, rCore.DORIVE_SetObserver(observer, false, true));
        ASSERT_EQ(0, rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        const int nChannel = rCore.DORIVE_CreateChannel();
        ASSERT_EQ(0, nChannel);
        ASSERT_EQ(0, rCore.SetExternalTransport(nChannel, &transport));
        ASSERT_EQ(0, rCore.DORIVE_StartListen(nChannel));
        // The result is left unchecked, because without a device playout is expected to fail; the
        // failure is looked for on the observer below.
        rCore.DORIVE_StartPlayout(nChannel);
        ASSERT_EQ(0, rCore.DORIVE_StartSend(nChannel));
        // PCMU, the channel's first send codec, 20 ms a packet.
        EXPECT_TRUE(test_support::WaitUntil([&] { return transport.CountOfType(0) >= 10; }, 20));
        // Copied before any DTMF is sent, so this batch can be required to hold nothing but PCMU.
        const std::vector<std::vector<uint8_t>> vecMedia = transport.Packets();
        DORIVEDTMF& rDtmf = *dynamic_cast<DORIVEDTMF*>(&rCore);
        // The events get payload type 101, which lets CountOfType tell them from the audio with
        // type 0.
        ASSERT_EQ(0, rDtmf.DORIVE_SetSendDTMFPayloadType(nChannel, 101));
        ASSERT_EQ(0, rDtmf.DORIVE_SendDTMF(nChannel, 5, true, 160, 10));
        EXPECT_TRUE(test_support::WaitUntil([&] { return transport.CountOfType(101) >= 3; }, 20));
        EXPECT_TRUE(test_support::WaitUntil([&] { return observer.Heard(8099) && observer.Heard(8098); }, 20));
        rCore.DORIVE_StopSend(nChannel);
        // The engine is gone before the stored packets are examined, so a failed check there
        // leaves nothing running.
        pEngine.reset();

        // Before the event: PCMU only, one packet per 20 ms of audio.
        ASSERT_GE(vecMedia.size(), 10u);
        for (size_t i = 0; i < vecMedia.size(); ++i)
        {
            ASSERT_EQ(12u + 160u, vecMedia[i].size()) << i;
            EXPECT_EQ(0, vecMedia[i][1] & 0x7F) << i;
            if (i > 0)
            {
                // The cast keeps the sum to 16 bits, so 65535 is followed by 0 and not 65536. The
                // time stamps below need none, being 32-bit unsigned already; they advance by 160,
                // which is 20 ms at 8 kHz.
                EXPECT_EQ(uint16_t(Sequence(vecMedia[i - 1]) + 1), Sequence(vecMedia[i])) << i;
                EXPECT_EQ(Timestamp(vecMedia[i - 1]) + 160, Timestamp(vecMedia[i])) << i;
            }
        }
    }
    // Restored outside the inner scope, when the engine that used the name no longer exists, so
    // that later tests in the process do not inherit it.
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
}
}  // namespace
