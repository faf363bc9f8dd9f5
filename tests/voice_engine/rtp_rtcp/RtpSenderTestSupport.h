// Test support of the RTP module's sender tests: a sender on the simulated clock with its
// transport, frames of known bytes, and the fields of sent packets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"

namespace rtp_test
{
using test_support::Bytes;

constexpr int32_t kSenderModuleId = 7;
constexpr int8_t kPcmu = 0;
constexpr int8_t kG729 = 18;
constexpr int8_t kCn = 13;
constexpr int8_t kG722 = 9;
constexpr int8_t kEvent = 101;
constexpr int8_t kRed = 127;

inline uint16_t Seq(const Bytes& rvec)
{
    return ModuleRTPUtility::BufferToUWord16(rvec.data() + 2);
}
inline uint32_t Ts(const Bytes& rvec)
{
    return ModuleRTPUtility::BufferToUWord32(rvec.data() + 4);
}
inline uint32_t Ssrc(const Bytes& rvec)
{
    return ModuleRTPUtility::BufferToUWord32(rvec.data() + 8);
}
inline bool Marker(const Bytes& rvec)
{
    return (rvec[1] & 0x80) != 0;
}
inline int PayloadType(const Bytes& rvec)
{
    return rvec[1] & 0x7F;
}

// Payload bytes that tell frames apart.
inline Bytes Frame(size_t uSize, uint8_t uSeed)
{
    Bytes vec(uSize);
    for (size_t u = 0; u < uSize; ++u)
    {
        vec[u] = static_cast<uint8_t>(uSeed + u);
    }
    return vec;
}

using test_support::CTeeTransport;

// An audio sender at the simulated time 1000 s, sending to memory and to a pcap file, with PCMU
// registered and started.
class CSenderTest : public ::testing::Test
{
protected:
    CSenderTest()
        : m_clock(1000000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path()),
          m_tee(m_memory, m_pcap),
          m_sender(kSenderModuleId, true)
    {
        m_sender.RegisterSendTransport(&m_tee);
        EXPECT_EQ(0, m_sender.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
        m_sender.SetSendingStatus(true);
    }

    int32_t Send(DAVUFrameType frameType, int8_t payloadType, uint32_t uTimestamp, size_t uSize = 160,
                 const DAVURTPFragmentationHeader* pFragmentation = nullptr)
    {
        const Bytes vec = Frame(uSize, static_cast<uint8_t>(uTimestamp));
        return m_sender.SendOutgoingData(frameType, payloadType, uTimestamp, vec.empty() ? nullptr : vec.data(),
                                         static_cast<uint32_t>(vec.size()), pFragmentation, nullptr);
    }

    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> vec;
        for (const auto& rPacket : m_memory.Rtp())
        {
            vec.push_back(rPacket.vecData);
        }
        return vec;
    }

    // tshark's fields of every packet written so far (the pcap is closed first).
    std::vector<std::vector<std::string>> Wire(const std::string& rstrOptions,
                                               const std::vector<std::string>& rvecFields)
    {
        m_pcap.Close();
        return test_support::TsharkFields(m_pcapName.Path(), "-d udp.port==5004,rtp " + rstrOptions, rvecFields);
    }

    CTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    test_support::CMemoryTransport m_memory;
    test_support::CPcapTransport m_pcap;
    CTeeTransport m_tee;
    RTPSender m_sender;
};
}  // namespace rtp_test
