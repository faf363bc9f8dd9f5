// A channel in an engine on a stepped card: packets held while they are on their way so that a
// deletion waits for them, ciphers that fail closed in either direction and are kept apart, the
// receive side's delay estimates and its packet time-out reports.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/VECallbackManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CGate;
using ve_test::CRecordingObserver;
using ve_test::CSteppedEngine;
using ve_test::RtpPacket;

namespace
{
// Copies packets through, or reports a set output length; may hold a decryption at a gate.
class CTestCipher : public DAVU_encryption
{
public:
    void encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(in, out, bytesIn, bytesOut);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        m_nDecrypts.fetch_add(1);
        if (m_pGate != nullptr)
        {
            m_pGate->Pass();
        }
        Transform(in, out, bytesIn, bytesOut);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(in, out, bytesIn, bytesOut);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(in, out, bytesIn, bytesOut);
    }

    std::atomic<int> m_nDecrypts{0};
    std::atomic<int> m_nCapacitySeen{0};
    // Reported instead of the input length when set; nothing is then written.
    int m_nReportedLength = 0;
    CGate* m_pGate = nullptr;

private:
    void Transform(unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
    {
        m_nCapacitySeen.store(*bytesOut);
        if (m_nReportedLength != 0)
        {
            *bytesOut = m_nReportedLength;
            return;
        }
        if (bytesIn > *bytesOut)
        {
            *bytesOut = 0;
            return;
        }
        memcpy(out, in, static_cast<size_t>(bytesIn));
        *bytesOut = bytesIn;
    }
};

std::vector<char> FilledPacket(uint8_t uPt, uint16_t uSeq, uint32_t uTs, size_t uPayload)
{
    return RtpPacket(uPt, uSeq, uTs, std::vector<uint8_t>(uPayload, 0xFF));
}

class Channel : public ::testing::Test
{
protected:
    Channel()
    {
        EXPECT_EQ(0, m_engine.Init());
        m_nChannel = Core().DORIVE_CreateChannel();
        EXPECT_EQ(0, Core().SetExternalTransport(m_nChannel, &m_transport));
        EXPECT_EQ(0, Core().DORIVE_StartListen(m_nChannel));
        EXPECT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    }
    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    VEchannelState& State() { return *Core().ChannelState(m_nChannel); }
    void Receive(const std::vector<char>& vecPacket)
    {
        Core().RTPProcess(m_nChannel, vecPacket.data(), static_cast<int>(vecPacket.size()));
    }
    uint32_t PacketsReceived()
    {
        uint32_t uPackets = 0;
        State().RtpModule()->DataCountersRTP(nullptr, nullptr, nullptr, &uPackets);
        return uPackets;
    }

    CEngineTestClock m_clock{1000};
    CCountingTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
};

TEST_F(Channel, DeletionWaitsForAPacketOnItsWay)
{
    CTestCipher cipher;
    CGate gate;
    cipher.m_pGate = &gate;
    ASSERT_EQ(0, Core().SetEncryption(m_nChannel, &cipher, false, true));
    std::thread receiver([&] { Receive(FilledPacket(0, 1, 160, 160)); });
    ASSERT_TRUE(gate.WaitForWaiter());
    std::atomic<bool> bDeleted{false};
    std::thread deleter([&] {
        EXPECT_EQ(0, Core().DORIVE_DeleteChannel(m_nChannel));
        bDeleted.store(true);
    });
    // The slot empties at once; the channel stays until the packet has left it.
    EXPECT_TRUE(test_support::WaitUntil([&] { return Core().ChannelState(m_nChannel) == nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDeleted.load());
    gate.Open();
    receiver.join();
    deleter.join();
    EXPECT_TRUE(bDeleted.load());
}

TEST_F(Channel, ChannelsComeAndGoUnderAPacketStream)
{
    std::atomic<bool> bStop{false};
    std::thread stream([&] {
        for (uint16_t uSeq = 0; !bStop.load(); ++uSeq)
        {
            const std::vector<char> vecPacket = FilledPacket(0, uSeq, uSeq * 160u, 160);
            Core().RTPProcess(0, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(0, Core().DORIVE_DeleteChannel(0));
        EXPECT_EQ(0, Core().DORIVE_CreateChannel());
        EXPECT_EQ(0, Core().SetExternalTransport(0, &m_transport));
        EXPECT_EQ(0, Core().DORIVE_StartListen(0));
        EXPECT_EQ(0, Core().DORIVE_StartPlayout(0));
    }
    bStop.store(true);
    stream.join();
}

TEST_F(Channel, DecryptionWithoutACipherDropsWhatArrivesWith9026)
{
    Receive(FilledPacket(0, 1, 160, 160));
    EXPECT_EQ(1u, PacketsReceived());
    ASSERT_EQ(0, Core().SetEncryption(m_nChannel, nullptr, false, true));
    Receive(FilledPacket(0, 2, 320, 160));
    EXPECT_EQ(kVeDecryptionFailed, Core().DORIVE_LastError());
    EXPECT_EQ(1u, PacketsReceived());
}

TEST_F(Channel, AReceivedPacketLargerThanTheCipherBufferIsRefusedBeforeTheCipher)
{
    CTestCipher cipher;
    ASSERT_EQ(0, Core().SetEncryption(m_nChannel, &cipher, false, true));
    Receive(FilledPacket(0, 1, 160, 160));
    EXPECT_EQ(1, cipher.m_nDecrypts.load());
    EXPECT_EQ(VEchannelState::kCIPHER_BUFFER, cipher.m_nCapacitySeen.load());
    EXPECT_EQ(1u, PacketsReceived());
    Receive(FilledPacket(0, 2, 320, VEchannelState::kCIPHER_BUFFER - 11));
    EXPECT_EQ(kVeDecryptionFailed, Core().DORIVE_LastError());
    EXPECT_EQ(1, cipher.m_nDecrypts.load());
    EXPECT_EQ(1u, PacketsReceived());
}

// What reaches the host's transport when the send side encrypts.
TEST_F(Channel, EncryptionSendsNothingInClearAndNothingTheBufferCannotHold)
{
    struct SCase
    {
        bool bCipher;
        int nReportedLength;
        int nResult;
    };
    const SCase aCases[] = {
        {false, 0, -1},
        {true, VEchannelState::kCIPHER_BUFFER + 1, -1},
        {true, -3, -1},
        {true, 0, 100},
    };
    const std::vector<char> vecPacket = FilledPacket(0, 1, 160, 88);
    for (const SCase& c : aCases)
    {
        CTestCipher cipher;
        cipher.m_nReportedLength = c.nReportedLength;
        ASSERT_EQ(0, Core().SetEncryption(m_nChannel, c.bCipher ? &cipher : nullptr, true, true));
        const int nBefore = m_transport.m_nRtp.load();
        EXPECT_EQ(c.nResult, State().SendPacket(m_nChannel, vecPacket.data(), 100)) << c.nReportedLength;
        EXPECT_EQ(c.nResult < 0 ? 0 : 1, m_transport.m_nRtp.load() - nBefore) << c.nReportedLength;
        if (c.bCipher)
        {
            EXPECT_EQ(VEchannelState::kCIPHER_BUFFER, cipher.m_nCapacitySeen.load());
        }
    }
}

TEST_F(Channel, EachDirectionKeepsItsOwnCipher)
{
    CTestCipher cipher;
    ASSERT_EQ(0, Core().SetEncryption(m_nChannel, &cipher, false, true));
    ASSERT_EQ(0, Core().SetEncryption(m_nChannel, nullptr, true, false));
    Receive(FilledPacket(0, 1, 160, 160));
    EXPECT_EQ(1, cipher.m_nDecrypts.load());
    EXPECT_EQ(1u, PacketsReceived());
}

TEST(EngineInit, LeavesTheCLibrarysRandomSequenceAlone)
{
    srand(1234);
    const int nExpected = rand();
    srand(1234);
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    EXPECT_EQ(nExpected, rand());
}

// At 8000 Hz against a playout time stamp of 1000: a payload's lead over it in time-stamp units
// and its sequence number, and the estimates after it.
TEST_F(Channel, ReceiveDelayAndPacketLengthFollowArrivingPayloads)
{
    struct SStep
    {
        uint16_t uSeq;
        uint32_t uLead;
        int nAverageMs;
        uint32_t uPacketMs;
    };
    const SStep aSteps[] = {
        {10, 800, 100, 20},   // the first sets the average
        {11, 480, 91, 20},    // 7 x 12 + 60 / 8; 320 back is not a packet length
        {12, 640, 87, 20},    // 160 on: 20 ms
        {13, 1120, 87, 60},   // 480 on: 60 ms
        {14, 1608, 95, 60},   // 488 on (61 ms) leaves it
        {16, 1768, 104, 60},  // a jump of 2 leaves it
        {17, 0, 104, 60},     // not ahead: nothing changes
        {18, 80, 92, 10},     // 80 on from the last one: 10 ms
    };
    ASSERT_EQ(0, State().OnInitializeDecoder(m_nChannel, 0, "PCMU", 8000, 1, 0));
    State().SetPlayoutTimeStamp(1000);
    const uint8_t aPayload[160] = {};
    for (const SStep& step : aSteps)
    {
        DAVURTPHeader header = {};
        header.payloadType = 0;
        header.sequenceNumber = step.uSeq;
        header.timestamp = 1000 + step.uLead;
        header.type.Audio.channel = 1;
        EXPECT_EQ(0, State().OnReceivedPayloadData(aPayload, 160, &header));
        EXPECT_EQ(step.nAverageMs, State().AverageReceiveDelay()) << step.uSeq;
        EXPECT_EQ(step.uPacketMs, State().PacketLengthEstimate()) << step.uSeq;
    }
}

// A channel that only plays (the key clicks) leaves the process thread asleep: its RTP/RTCP module
// is processed only while the channel listens or sends.
TEST(ChannelSchedule, RtpModuleIsProcessedOnlyWhileTheChannelListensOrSends)
{
    CEngineTestClock clock{1000};
    CCountingTransport transport;
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    DORIVEBaseImpl& rCore = engine.Core();
    const int nChannel = rCore.DORIVE_CreateChannel();
    ASSERT_EQ(0, rCore.SetExternalTransport(nChannel, &transport));
    ASSERT_EQ(0, rCore.DORIVE_StartPlayout(nChannel));
    DAVUModuleRtpRtcp& rModule = *rCore.ChannelState(nChannel)->RtpModule();
    // Lets every thread on the clock run the steps that are due: no wait is left whose deadline has
    // come. A thread with nothing to do may then wait without a time limit, off the clock.
    const auto Step = [&](uint64_t uMs) {
        clock.AdvanceMs(uMs);
        ASSERT_TRUE(test_support::WaitUntil([&] {
            uint64_t uDeadline = 0;
            return !platform::GetTestClockNextDeadlineMs(uDeadline) || uDeadline > clock.NowMs();
        }));
    };
    for (int i = 0; i < 3; ++i)
    {
        Step(100);
    }
    EXPECT_LE(rModule.TimeUntilNextProcess(), -250) << "not processed while the channel only plays";
    ASSERT_EQ(0, rCore.DORIVE_StartListen(nChannel));
    EXPECT_TRUE(test_support::WaitUntil([&] { return rModule.TimeUntilNextProcess() > 0; })) << "processed at once";
    ASSERT_EQ(0, rCore.DORIVE_StopListen(nChannel));
    for (int i = 0; i < 3; ++i)
    {
        Step(100);
    }
    EXPECT_LE(rModule.TimeUntilNextProcess(), -250) << "left alone again once listening stops";
    EXPECT_EQ(0, rCore.DORIVE_DeleteChannel(nChannel));
}

TEST_F(Channel, APacketTimeoutIsReportedOnceAndSoIsTheStreamComingBack)
{
    CRecordingObserver observer;
    Core().CallbackManager().SetObserver(&observer);
    ASSERT_EQ(0, State().RtpModule()->SetPacketTimeout(200, 0));
    Receive(FilledPacket(0, 1, 160, 160));
    m_clock.AdvanceMs(300);
    State().RtpModule()->Process();
    State().RtpModule()->Process();
    Receive(FilledPacket(0, 2, 320, 160));
    Receive(FilledPacket(0, 3, 480, 160));
    const std::vector<std::pair<int, int>> vecExpected = {{kVePacketTimeout, m_nChannel},
                                                          {kVePacketsArriveAgain, m_nChannel}};
    EXPECT_TRUE(test_support::WaitUntil([&] { return observer.Reports().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(vecExpected, observer.Reports());
    Core().CallbackManager().SetObserver(nullptr);
}
}  // namespace
