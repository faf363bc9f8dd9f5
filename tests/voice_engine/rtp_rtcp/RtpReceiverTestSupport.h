// Test support of the RTP module's receive tests: RTP datagrams built byte by byte, and an audio
// receiver on the simulated clock fed as the module feeds it (header parsed, then the packet).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuReceiveStandIns.h"
#include "support/DavuTransportStandIns.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"

namespace rtp_receive_test
{
using test_support::Bytes;

constexpr int32_t kReceiverModuleId = 5;
constexpr uint32_t kSsrc = 0x11223344;

struct SRtp
{
    uint8_t uPayloadType = 0;
    uint16_t uSeq = 0;
    uint32_t uTimestamp = 0;
    uint32_t uSsrc = kSsrc;
    Bytes vecPayload = Bytes(160, 0xD5);
    std::vector<uint32_t> vecCsrcs = {};
    uint8_t uPadding = 0;  // bytes of padding, the last one holding the count
    bool bMarker = false;
};

inline Bytes RtpDatagram(const SRtp& r)
{
    Bytes vec(12, 0);
    vec[0] = static_cast<uint8_t>(0x80 | (r.uPadding != 0 ? 0x20 : 0) | r.vecCsrcs.size());
    vec[1] = static_cast<uint8_t>((r.bMarker ? 0x80 : 0) | r.uPayloadType);
    ModuleRTPUtility::AssignUWord16ToBuffer(vec.data() + 2, r.uSeq);
    ModuleRTPUtility::AssignUWord32ToBuffer(vec.data() + 4, r.uTimestamp);
    ModuleRTPUtility::AssignUWord32ToBuffer(vec.data() + 8, r.uSsrc);
    for (uint32_t uCsrc : r.vecCsrcs)
    {
        uint8_t au[4];
        ModuleRTPUtility::AssignUWord32ToBuffer(au, uCsrc);
        vec.insert(vec.end(), au, au + 4);
    }
    vec.insert(vec.end(), r.vecPayload.begin(), r.vecPayload.end());
    if (r.uPadding != 0)
    {
        vec.insert(vec.end(), r.uPadding - 1u, 0);
        vec.push_back(r.uPadding);
    }
    return vec;
}

// Parses a datagram as the module does and hands it to the receiver; -2 for a header the
// parser refuses.
inline int32_t Feed(RTPReceiver& rReceiver, const Bytes& rvecDatagram)
{
    DAVURTPHeader stHeader;
    memset(&stHeader, 0, sizeof(stHeader));
    uint32_t uTfrc1 = 0;
    uint32_t uTfrc2 = 0;
    const ModuleRTPUtility::RTPHeaderParser parser(rvecDatagram.data(), static_cast<uint32_t>(rvecDatagram.size()));
    if (!parser.Parse(stHeader, uTfrc1, uTfrc2))
    {
        return -2;
    }
    return rReceiver.IncomingRTPPacket(&stHeader, rvecDatagram.data(), static_cast<int32_t>(rvecDatagram.size()));
}

// An audio receiver with the recording channel and the module double, at simulated 1000 s.
class CReceiverTest : public ::testing::Test
{
protected:
    CReceiverTest() : m_clock(1000000), m_receiver(kReceiverModuleId, true, m_module)
    {
        m_receiver.RegisterIncomingDataCallback(&m_channel);
        m_receiver.RegisterIncomingRTPCallback(&m_channel);
        m_receiver.RegisterIncomingAudioCallback(&m_audioFeedback);
    }

    int32_t Feed(const SRtp& r) { return rtp_receive_test::Feed(m_receiver, RtpDatagram(r)); }
    // A PCMU packet of the default source.
    int32_t FeedPcmu(uint16_t uSeq, uint32_t uTimestamp, uint32_t uSsrc = kSsrc)
    {
        SRtp st;
        st.uSeq = uSeq;
        st.uTimestamp = uTimestamp;
        st.uSsrc = uSsrc;
        return Feed(st);
    }
    std::vector<std::string> Log() { return m_channel.TakeLog(); }

    CTestClock m_clock;
    test_support::CRtpRtcpModuleDouble m_module;
    test_support::CRecordingRtpChannel m_channel;
    test_support::CRecordingAudioFeedback m_audioFeedback;
    RTPReceiver m_receiver;
};
}  // namespace rtp_receive_test
