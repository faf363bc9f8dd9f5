// The voice engine's RTCP receiver on arbitrary datagrams, as the module hands them over: parsed
// with the report-first waiver, walked and stored, then the callbacks of the summary run and the
// queries read back what was stored. The remote (1) and own (2) SSRCs are those the seeds use, so that
// feedback, TMMBR tables, CNAMEs and round-trip records are reached.
#include <stddef.h>
#include <stdint.h>

#include "support/DavuReceiveStandIns.h"
#include "voice_engine/rtp_rtcp/RTCPReceiver.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

uint32_t g_uReceiveSink = 0;

namespace
{
// Answers a send time for every LSR, so that round trips are computed.
class CModule : public test_support::CRtpRtcpModuleDouble
{
public:
    uint32_t SendTimeOfSendReport(uint32_t uLsr) override { return uLsr; }
    void OnReceivedNACK(uint16_t uLength, const uint16_t* puList) override
    {
        for (uint16_t i = 0; i < uLength; ++i)
        {
            g_uReceiveSink += puList[i];
        }
    }
};

class CFeedback : public DAVURtcpFeedback
{
public:
    void OnLipSyncUpdate(int32_t, int32_t) override {}
    void OnPacketLossStatisticsUpdate(int32_t, uint8_t uLost, uint16_t uRtt) override
    {
        g_uReceiveSink += uLost + uRtt;
    }
    void OnBandwidthEstimateUpdate(int32_t, uint32_t) override {}
    void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t uLength, const uint8_t* puData) override
    {
        for (uint16_t i = 0; i < uLength; ++i)
        {
            g_uReceiveSink += puData[i];
        }
    }
    void OnXRVoIPMetricReceived(int32_t, const DAVURTCPVoIPMetric* pMetric, const char* pcBlock) override
    {
        g_uReceiveSink += pMetric->JBabsMax + static_cast<uint8_t>(pcBlock[27]);
    }
    void OnRateControlUpdate(int32_t, uint32_t, uint32_t, uint32_t) override {}
    void OnRTCPPacketTimeout(int32_t) override {}
    void OnSendReportReceived(int32_t) override {}
    void OnReceiveReportReceived(int32_t) override {}
};

struct SReceiver
{
    SReceiver() : receiver(1, module)
    {
        receiver.SetSSRC(2);
        receiver.SetRemoteSSRC(1);
        receiver.RegisterIncomingRTCPCallback(&feedback);
    }

    CModule module;
    CFeedback feedback;
    RTCPReceiver receiver;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static SReceiver s_receiver;
    RTCPReceiver& rReceiver = s_receiver.receiver;
    RTCPUtility::RTCPParserV2 parser(puData, static_cast<uint32_t>(uSize), true);
    if (!parser.IsValid())
    {
        return 0;
    }
    RTCPHelp::RTCPPacketInformation information;
    rReceiver.IncomingRTCPPacket(information, &parser);
    rReceiver.TriggerCallbacksFromRTCPPacket(information);

    const int32_t nCandidates = rReceiver.TMMBRReceived(0, 0, nullptr);
    if (nCandidates > 0)
    {
        TMMBRSet set;
        set.VerifyAndAllocateSet(static_cast<uint32_t>(nCandidates));
        g_uReceiveSink += static_cast<uint32_t>(rReceiver.TMMBRReceived(static_cast<uint32_t>(nCandidates), 0, &set));
    }
    TMMBRSet bounding;
    bool bOwner = false;
    g_uReceiveSink += static_cast<uint32_t>(rReceiver.BoundingSet(bOwner, &bounding));
    char acName[RTCPUtility::kCnameSize];
    if (rReceiver.CNAME(1, acName) == 0)
    {
        g_uReceiveSink += static_cast<uint8_t>(acName[0]);
    }
    uint16_t uRtt = 0;
    rReceiver.RTT(1, &uRtt, nullptr, nullptr, nullptr);
    g_uReceiveSink += uRtt;
    rReceiver.UpdateRTCPReceiveInformationTimers();
    // The inputs accumulate in one receiver: made-up SSRCs must not grow its lists past the limit
    // (each list may hold the remote's and the own SSRC's record beside it).
    if (rReceiver.RecordCount() > 3u * (RTCPReceiver::kMaxRecordsPerList + 2))
    {
        __builtin_trap();
    }
    return 0;
}
