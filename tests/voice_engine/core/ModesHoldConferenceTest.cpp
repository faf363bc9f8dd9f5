// A created channel's jitter-buffer modes, hold and local conference through the base interface.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"

using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;

namespace
{
// Keeps every RTP packet's time stamp.
class CTimestampTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void* pData, int nLength) override
    {
        const auto* p = static_cast<const unsigned char*>(pData);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Bytes 4 to 7 of the RTP header hold the time stamp, most significant byte first. The
        // casts come before the shifts so that a high top byte does not run into the sign bit of
        // an int.
        m_vecTimestamps.push_back(static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                                  static_cast<uint32_t>(p[6]) << 8 | p[7]);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    std::vector<uint32_t> Timestamps()
    {
        // The list is copied under the lock, so a test can go through its copy while further
        // packets are being added.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecTimestamps;
    }

private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_vecTimestamps;
};

// Keeps every RTP packet whole.
class CPacketTransport : public CTimestampTransport
{
public:
    int SendPacket(int nChannel, const void* pData, int nLength) override
    {
        const auto* p = static_cast<const uint8_t*>(pData);
        {
            // The inner scope drops this lock before the base class takes its own. The two mutexes
            // are separate members that share a name, and neither is ever held while waiting for
            // the other.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecPackets.emplace_back(p, p + nLength);
        }
        return CTimestampTransport::SendPacket(nChannel, pData, nLength);
    }
    std::vector<std::vector<uint8_t>> Packets()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPackets;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_vecPackets;
};

// Reads four bytes from uAt in network order. The caller makes sure that uAt + 3 lies within the
// packet, as nothing is checked here.
uint32_t Word(const std::vector<uint8_t>& vec, size_t uAt)
{
    return uint32_t(vec[uAt]) << 24 | uint32_t(vec[uAt + 1]) << 16 | uint32_t(vec[uAt + 2]) << 8 | vec[uAt + 3];
}

// Gives each test an initialised engine with one channel whose packets end up in m_transport.
// Nothing is sent until a test calls DORIVE_StartSend and then drives the engine with Capture.
class ModesHoldConference : public ::testing::Test
{
protected:
    ModesHoldConference()
    {
        EXPECT_EQ(0, m_engine.Init());
        m_nChannel = Core().DORIVE_CreateChannel();
        EXPECT_EQ(0, Core().SetExternalTransport(m_nChannel, &m_transport));
    }
    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    int LastError() { return Core().DORIVE_LastError(); }
    // The mode the jitter buffer itself holds.
    int ZovorPlayoutMode() { return Core().CodecManager()->getZovOR(m_nChannel)->PlayoutMode(); }
    // 20 ms of microphone blocks, the clock moving with them.
    void Capture(int nBlocks)
    {
        const std::vector<short> vecMic(160, 1000);
        for (int i = 0; i < nBlocks; ++i)
        {
            // Each step stands for 10 ms, so two steps make one 20 ms packet and Capture(100) is
            // one second of engine time without any real waiting.
            m_engine.Card()->Step(vecMic.data());
            m_clock.AdvanceMs(10);
        }
    }

    // The clock and the transport are declared before the engine, so they are built first and
    // destroyed after it. The engine holds a pointer to the transport and must not outlive it.
    CEngineTestClock m_clock{1000};
    CPacketTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
};

TEST_F(ModesHoldConference, PlayoutModesRoundTripAndStreamingIsTheJitterBuffersModeThree)
{
    struct SCase
    {
        DAVU_ZovORModes eMode;
        int nZovorMode;
    };
    // The interface's mode and the jitter buffer's own number are checked separately, because a
    // set and get that agree would not show a wrong translation between them. Each row differs
    // from the one before, so each set has to take effect.
    const SCase kCASES[] = {{kZovorModeStreaming, 3}, {kZovorModeFax, 2}, {kZovorModeDefault, 0}};
    for (const SCase& c : kCASES)
    {
        ASSERT_EQ(0, Core().DORIVE_SetZovORPlayoutMode(m_nChannel, c.eMode));
        EXPECT_EQ(c.nZovorMode, ZovorPlayoutMode());
        // Starts at a value that differs from two of the three expected ones, so a getter that
        // succeeds without writing its result is caught.
        DAVU_ZovORModes eRead = kZovorModeFax;
        ASSERT_EQ(0, Core().DORIVE_GetZovORPlayoutMode(m_nChannel, eRead));
        EXPECT_EQ(c.eMode, eRead);
    }
    for (DAVU_ZovORBGNModes eMode : {kBgnFade, kBgnOff, kBgnOn})
    {
        ASSERT_EQ(0, Core().DORIVE_SetZovORBGNMode(m_nChannel, eMode));
        DAVU_ZovORBGNModes eRead = kBgnOff;
        ASSERT_EQ(0, Core().DORIVE_GetZovORBGNMode(m_nChannel, eRead));
        EXPECT_EQ(eMode, eRead);
    }
}

TEST_F(ModesHoldConference, ModesOutOfRangeOrOnAMissingChannelFail)
{
    EXPECT_EQ(-1, Core().DORIVE_SetZovORPlayoutMode(m_nChannel, static_cast<DAVU_ZovORModes>(5)));
    EXPECT_EQ(kVeJitterBufferOrFileParameter, LastError());
    // The refused mode must not have reached the jitter buffer, which still holds its initial 0.
    EXPECT_EQ(0, ZovorPlayoutMode());
    EXPECT_EQ(-1, Core().DORIVE_SetZovORBGNMode(m_nChannel, static_cast<DAVU_ZovORBGNModes>(5)));
    EXPECT_EQ(kVeJitterBufferOrFileParameter, LastError());
    DAVU_ZovORModes eMode = kZovorModeDefault;
    // The mode and channel checks report different errors: here the channel number 6 was never
    // created, while the calls above used a good channel with a bad mode.
    EXPECT_EQ(-1, Core().DORIVE_GetZovORPlayoutMode(6, eMode));
    EXPECT_EQ(kVeChannelNotValid, LastError());
    EXPECT_EQ(-1, Core().DORIVE_PutOnHold(m_nChannel + 1, true, kHoldSendOnly));
    EXPECT_EQ(kVeChannelNotValid, LastError());
}

TEST_F(ModesHoldConference, ConferenceNeedsCsrcsForVoiceLevelsAndLeavingClearsBoth)
{
    struct SCase
    {
        bool bEnable, bCsrcs, bLevels;
        int nResult;
        bool bInConference;
    };
    // The rows run in order on one channel and build on each other. Voice levels without CSRCs are
    // refused and leave the channel outside the conference; the second row turns both on, so the
    // third can show that leaving turns both off; the last joins with CSRCs alone.
    const SCase kCASES[] = {
        {true, false, true, -1, false},
        {true, true, true, 0, true},
        {false, false, false, 0, false},
        {true, true, false, 0, true},
    };
    Tx_Demux& rTx = *Core().CaptureSide();
    for (const SCase& c : kCASES)
    {
        EXPECT_EQ(c.nResult, Core().DORIVE_SetConferenceStatus(m_nChannel, c.bEnable, c.bCsrcs, c.bLevels));
        EXPECT_EQ(c.bInConference, rTx.InConference(m_nChannel));
        // The two flags are compared only after a call that succeeded; a refused one has to set
        // the error instead.
        if (c.nResult == 0)
        {
            EXPECT_EQ(c.bCsrcs, rTx.CSRCEnabled(m_nChannel));
            EXPECT_EQ(c.bLevels, rTx.VoiceLevelEnabled(m_nChannel));
        }
        else
        {
            EXPECT_EQ(kVeInvalidArgument, LastError());
        }
    }
}

TEST_F(ModesHoldConference, HoldingSendingStopsPacketsAndLeavingItMovesTheTimeStampOverTheTimeHeld)
{
    ASSERT_EQ(0, Core().DORIVE_StartSend(m_nChannel));
    Capture(10);
    const std::vector<uint32_t> vecBefore = m_transport.Timestamps();
    // Ten blocks are 100 ms, or five packets of 20 ms. Asking for four allows for one that is not
    // yet complete, and back() below needs at least one.
    ASSERT_GE(vecBefore.size(), 4u);
    ASSERT_EQ(0, Core().DORIVE_PutOnHold(m_nChannel, true, kHoldSendOnly));
    Capture(100);
    EXPECT_EQ(vecBefore.size(), m_transport.Timestamps().size()) << "nothing leaves while held";
    // Mode 3 is no mode: it changes nothing.
    EXPECT_EQ(0, Core().DORIVE_PutOnHold(m_nChannel, false, static_cast<DAVU_OnHoldModes>(3)));
    // Another 100 ms without a packet shows that the hold survived the call with mode 3, although
    // that call returned 0.
    Capture(10);
    EXPECT_EQ(vecBefore.size(), m_transport.Timestamps().size());
    ASSERT_EQ(0, Core().DORIVE_PutOnHold(m_nChannel, false, kHoldSendOnly));
    Capture(10);
    const std::vector<uint32_t> vecAfter = m_transport.Timestamps();
    ASSERT_GT(vecAfter.size(), vecBefore.size());
    // 1.1 s held at 8 kHz: the first packet after is well past one packet's step.
    const uint32_t uJump = vecAfter[vecBefore.size()] - vecBefore.back();
    // The 110 blocks held are 1.1 s, or 8800 time stamp units at 8 kHz, against 160 between
    // neighbouring packets. The subtraction is unsigned, so it stays right if the time stamp wraps
    // past its 32 bits.
    EXPECT_GE(uJump, 8000u) << uJump;
}

// A conference channel that carries its sources names itself and the other party it mixes in.
TEST_F(ModesHoldConference, AConferenceChannelWithCsrcsListsItselfAndThePartiesItMixes)
{
    CTimestampTransport other;
    const int nOther = Core().DORIVE_CreateChannel();
    ASSERT_EQ(0, Core().SetExternalTransport(nOther, &other));
    ASSERT_EQ(0, Core().DORIVE_StartListen(nOther));
    // The other party's PCMU, from SSRC 0x11223344.
    for (int i = 0; i < 3; ++i)
    {
        // Twelve bytes of RTP header, then 160 bytes of 0xFF, which is silence in PCMU and 20 ms
        // of it at 8 kHz.
        std::vector<char> vecRtp(12 + 160, char(0xFF));
        // Version 2 with no CSRCs, payload type 0 for PCMU, the loop count as sequence number, and
        // the SSRC in the last four bytes.
        const uint8_t auHeader[12] = {0x80, 0, 0, uint8_t(i), 0, 0, uint8_t(i), 0, 0x11, 0x22, 0x33, 0x44};
        memcpy(vecRtp.data(), auHeader, sizeof(auHeader));
        Core().RTPProcess(nOther, vecRtp.data(), int(vecRtp.size()));
    }
    // Both channels join without CSRCs first, so the packets checked next come from a conference
    // and still have to carry an empty list.
    ASSERT_EQ(0, Core().DORIVE_SetConferenceStatus(m_nChannel, true, false, false));
    ASSERT_EQ(0, Core().DORIVE_SetConferenceStatus(nOther, true, false, false));
    ASSERT_EQ(0, Core().DORIVE_StartSend(m_nChannel));
    Capture(4);
    ASSERT_FALSE(m_transport.Packets().empty());
    for (const auto& vec : m_transport.Packets())
    {
        // The low four bits of the first header byte count the CSRC entries that follow the fixed
        // header.
        EXPECT_EQ(0, vec[0] & 0x0F) << "without CSRCs asked for";
    }
    // The channel is still sending and already in the conference; a second call is enough to
    // switch the list on.
    ASSERT_EQ(0, Core().DORIVE_SetConferenceStatus(m_nChannel, true, true, false));
    const size_t uBefore = m_transport.Packets().size();
    Capture(6);
    const std::vector<std::vector<uint8_t>> vecPackets = m_transport.Packets();
    ASSERT_GE(vecPackets.size(), uBefore + 2);
    // Six blocks give about three packets. The last one is taken because it lies furthest from the
    // switch.
    const std::vector<uint8_t>& rLast = vecPackets.back();
    ASSERT_EQ(2, rLast[0] & 0x0F);
    // The list lengthens the header by four bytes an entry: 12 + 2 * 4 + 160 = 180 bytes. The size
    // is asserted before Word reads offsets 12 and 16.
    ASSERT_EQ(12u + 8u + 160u, rLast.size());
    EXPECT_EQ(Word(rLast, 8), Word(rLast, 12)) << "its own SSRC first";
    EXPECT_EQ(0x11223344u, Word(rLast, 16));
    // tshark reads the list in the packets as a peer would have received them.
    test_support::CTempFileName pcapName(".pcap");
    {
        // The inner scope destroys the capture writer before tshark is run on the file.
        test_support::CPcapTransport pcap(pcapName.Path());
        ASSERT_TRUE(pcap.IsOpen());
        pcap.SendPacket(0, rLast.data(), int(rLast.size()));
    }
    // Two characters of prefix, eight hex digits and the terminator take 11 of the 16 bytes.
    char acOwn[16];
    snprintf(acOwn, sizeof(acOwn), "0x%08x", Word(rLast, 8));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", std::string(acOwn) + ",0x11223344"}}),
              test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp", {"rtp.cc", "rtp.csrc.item"}));
    // Leaving the conference clears the list.
    ASSERT_EQ(0, Core().DORIVE_SetConferenceStatus(m_nChannel, false, false, false));
    // Only the newest packet is looked at, since the earlier ones in the transport still carry the
    // list.
    Capture(4);
    EXPECT_EQ(0, m_transport.Packets().back()[0] & 0x0F);
}
}  // namespace
