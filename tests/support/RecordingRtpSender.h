// Test support: a channel's RTP module on the send side that records what the transmitter asks of
// it. Payload registrations follow the module's rule (a type keeps its name and frequency), and
// SendOutgoingData refuses an unregistered type or a speech or comfort-noise frame without data.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "voice_engine/core/network/DAVURtpAudioSender.h"

namespace test_support
{
class CRecordingRtpSender : public DAVURtpAudioSender
{
public:
    struct SSent
    {
        DAVUFrameType frameType;
        int payloadType;
        uint32_t timeStamp;
        std::vector<uint8_t> payload;
    };
    struct SPayload
    {
        std::string name;
        uint32_t frequency;
    };

    int32_t RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t,
                                uint32_t) override
    {
        auto it = m_payloads.find(payloadType);
        if (payloadType < 0 ||
            (it != m_payloads.end() && (it->second.name != payloadName || it->second.frequency != frequency)))
        {
            return -1;
        }
        m_payloads[payloadType] = SPayload{payloadName, frequency};
        return 0;
    }
    int32_t DeRegisterSendPayload(int8_t payloadType) override { return m_payloads.erase(payloadType) == 1 ? 0 : -1; }
    int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override
    {
        m_packetSizes.push_back(packetSizeSamples);
        return 0;
    }
    int32_t SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const DAVURTPFragmentationHeader*) override
    {
        if (frameType == kFrameEmpty)
        {
            m_sent.push_back(SSent{frameType, payloadType, timeStamp, {}});
            return 0;
        }
        if (m_payloads.count(payloadType) == 0 || payloadData == nullptr || payloadSize == 0)
        {
            return -1;
        }
        m_sent.push_back(SSent{frameType, payloadType, timeStamp, {payloadData, payloadData + payloadSize}});
        return 0;
    }
    bool SendTelephoneEventActive(int8_t& telephoneEvent) const override
    {
        telephoneEvent = m_outbandEvent;
        return m_outbandEvent >= 0;
    }

    std::map<int, SPayload> m_payloads;
    std::vector<uint16_t> m_packetSizes;
    std::vector<SSent> m_sent;
    int8_t m_outbandEvent = -1;
};
}  // namespace test_support
