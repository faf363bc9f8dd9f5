// Test support for the RTP module's receive side until the channel and the module exist: a channel
// stand-in that records every data and feedback callback in one ordered log, and a module double
// that answers the round-trip time it is given and records the remote SSRCs it is told.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

namespace test_support
{
// The channel as the receiver sees it: each callback becomes one line of the log, in call order;
// payloads are kept with the header fields the jitter buffer reads.
class CRecordingRtpChannel : public DAVURtpData, public DAVURtpFeedback
{
public:
    // One payload as it was delivered. The bytes are the test's own copy, so they can be read
    // after the callback has returned and the receiver has reused its buffer.
    struct SPayload
    {
        std::vector<uint8_t> vecData;
        DAVURTPHeader stHeader;
    };

    // Stores the payload and writes its log line under one lock, so the payloads and their
    // "Payload" lines stay in the same order. pHeader is dereferenced and must not be null; a
    // uSize of 0 stores an empty payload.
    int32_t OnReceivedPayloadData(const uint8_t* puData, uint16_t uSize, const DAVURTPHeader* pHeader) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecPayloads.push_back({std::vector<uint8_t>(puData, puData + uSize), *pHeader});
        // Payload type 0 on channel 1 without comfort noise and with 160 bytes gives "Payload pt=0
        // ch=1 cng=0 len=160". Tests compare these texts, so a changed format breaks their
        // expectations.
        Log("Payload pt=%d ch=%d cng=%d len=%u", pHeader->payloadType, pHeader->type.Audio.channel,
            pHeader->type.Audio.isCNG, uSize);
        // The result set is answered after the recording, so a payload answered with a failure is
        // still in the log and in the payload list.
        return m_nPayloadResult;
    }
    // The line puts the payload type before the id, the other way round from the parameters: id 3,
    // type 0, "PCMU", 8000, 1, 64000 gives "InitializeDecoder 0 id=3 PCMU 8000 1 64000". pszName
    // must be a terminated string.
    int32_t OnInitializeDecoder(int32_t nId, int8_t nPayloadType, const char* pszName, uint32_t uFrequency,
                                uint8_t uChannels, uint32_t uRate) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("InitializeDecoder %d id=%d %s %u %u %u", nPayloadType, nId, pszName, uFrequency, uChannels, uRate);
        return m_nDecoderResult;
    }
    void OnPacketTimeout(int32_t nId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("PacketTimeout id=%d", nId);
    }
    // The packet type is logged as the number of its enumerator, so an expected line depends on
    // the order of DAVUPacketType.
    void OnReceivedPacket(int32_t nId, DAVUPacketType eType) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("ReceivedPacket %d id=%d", eType, nId);
    }
    // As with the packet type, the alive state appears as the enumerator's number and comes before
    // the id.
    void OnPeriodicDeadOrAlive(int32_t nId, DAVURTPAliveType eAlive) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("DeadOrAlive %d id=%d", eAlive, nId);
    }
    // The SSRC is written in hexadecimal without leading zeros: 0x00000ABC on id 2 gives
    // "SSRCChanged 0xabc id=2".
    void OnIncomingSSRCChanged(int32_t nId, uint32_t uSsrc) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("SSRCChanged 0x%x id=%d", uSsrc, nId);
    }
    // Unlike the SSRC, the CSRC is written in decimal: 10 added on id 2 gives "CSRC 10 added
    // id=2".
    void OnIncomingCSRCChanged(int32_t nId, uint32_t uCsrc, bool bAdded) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Log("CSRC %u %s id=%d", uCsrc, bAdded ? "added" : "removed", nId);
    }

    // Returns and forgets the log.
    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> vec;
        // The swap empties the member while the lock is held, so a line logged by another thread
        // lands either in this result or in the next one, never in both and never in neither.
        vec.swap(m_vecLog);
        return vec;
    }
    // Empties only the payload list. The matching "Payload" lines stay in the log until TakeLog is
    // called, so a test that starts a new phase has to take both.
    std::vector<SPayload> TakePayloads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SPayload> vec;
        vec.swap(m_vecPayloads);
        return vec;
    }
    // Sets what OnInitializeDecoder answers from now on, until the next call. The receiver's
    // handling of a decoder that cannot be set up is tested with a negative value here; the
    // callback is logged either way.
    void SetDecoderResult(int32_t nResult)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nDecoderResult = nResult;
    }
    // The same for OnReceivedPayloadData. The value stays in force for all later payloads, not
    // just for the next one.
    void SetPayloadResult(int32_t nResult)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nPayloadResult = nResult;
    }

private:
    // The caller must hold m_mutex. Log doesn't take it itself, because std::mutex is not
    // recursive and the callbacks already own it. In the format attribute the hidden this pointer
    // counts as argument 1, which makes the format 2 and the first value 3.
    void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)))
    {
        // vsnprintf cuts a longer line to 255 characters and always terminates it, so a long
        // payload name shortens the log line rather than overrunning the buffer.
        char ac[256];
        va_list args;
        va_start(args, pszFormat);
        vsnprintf(ac, sizeof(ac), pszFormat, args);
        va_end(args);
        m_vecLog.push_back(ac);
    }

    // Guards both lists and both results, since callbacks may come from another thread than the
    // one that reads them.
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
    std::vector<SPayload> m_vecPayloads;
    // Both results start at 0, so a test that sets nothing has a channel that accepts each decoder
    // and payload.
    int32_t m_nDecoderResult = 0;
    int32_t m_nPayloadResult = 0;
};

// The module as its parts see it: RTT answers the value set (0 = none known), SetRemoteSSRC is
// recorded; everything else does nothing.
class CRtpRtcpModuleDouble : public ModuleRtpRtcpPrivate
{
public:
    // Takes effect with the next RTT call. Going back to 0 makes RTT answer -1 again.
    void SetRtt(uint16_t uRttMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uRtt = uRttMs;
    }
    // A copy in call order that keeps repeats: telling the module 5, 5, 7 gives three entries.
    // Reading does not clear it, unlike TakeLog on the channel.
    std::vector<uint32_t> RemoteSsrcs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRemoteSsrcs;
    }
    // Counts each RTT call, those answered with -1 included, and is never reset; a test that wants
    // the calls of one step takes the difference of two readings.
    unsigned RttCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uRttCalls;
    }

    // Ignores which SSRC is asked for and gives the same value as latest, average, minimum and
    // maximum. With SetRtt(80) all four become 80 and the result is 0; with nothing set they
    // become 0 and the result is -1.
    int32_t RTT(uint32_t, uint16_t* puRtt, uint16_t* puAvg, uint16_t* puMin, uint16_t* puMax) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_uRttCalls;
        for (uint16_t* pu : {puRtt, puAvg, puMin, puMax})
        {
            // A caller may pass null for the values it doesn't want.
            if (pu != nullptr)
            {
                *pu = m_uRtt;
            }
        }
        return m_uRtt != 0 ? 0 : -1;
    }
    // Only appends; RemoteSSRC() goes on answering 0, so a test checks the effect through
    // RemoteSsrcs().
    void SetRemoteSSRC(uint32_t uSsrc) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRemoteSsrcs.push_back(uSsrc);
    }

    // From here on the answers are fixed and touch no member, so they need no lock. The override
    // on each makes a changed signature in the interface a compile error here instead of a
    // silently separate method.
    int32_t InitReceiver() override { return -1; }
    int32_t RegisterIncomingDataCallback(DAVURtpData*) override { return -1; }
    int32_t RegisterIncomingRTPCallback(DAVURtpFeedback*) override { return -1; }
    int32_t SetPacketTimeout(uint32_t, uint32_t) override { return -1; }
    int32_t SetPeriodicDeadOrAliveStatus(bool, uint8_t) override { return -1; }
    // The output parameters are left as they came in, as in the other queries below that answer
    // -1, so a caller must look at the result before it reads them.
    int32_t PeriodicDeadOrAliveStatus(bool&, uint8_t&) override { return -1; }
    int32_t RegisterReceivePayload(const char*, int8_t, uint32_t, uint8_t, uint32_t) override { return -1; }
    uint32_t RemoteSSRC() const override { return 0; }
    int32_t StatisticsRTP(uint8_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override { return -1; }
    int32_t IncomingPacket(const uint8_t*, uint16_t) override { return -1; }
    int32_t InitSender() override { return -1; }
    int32_t RegisterSendTransport(DAVU_transport*) override { return -1; }
    int32_t SetMaxTransferUnit(uint16_t) override { return -1; }
    int32_t SetTransportOverhead(bool, bool, uint8_t) override { return -1; }
    // Not a usable packet size: code that divides by it or fills packets up to it needs a double
    // that answers more than 0.
    uint16_t MaxPayloadLength() const override { return 0; }
    int32_t SetRTPKeepaliveStatus(bool, int8_t, uint16_t) override { return -1; }
    int32_t RegisterSendPayload(const char*, int8_t, uint32_t, uint8_t, uint32_t) override { return -1; }
    uint32_t SSRC() const override { return 0; }
    int32_t SetSSRC(uint32_t) override { return -1; }
    int32_t SetCSRCs(const uint32_t*, uint8_t) override { return -1; }
    int32_t SetSendingStatus(bool) override { return -1; }
    // Stays false whatever SetSendingStatus was given, as that call is refused and stores nothing.
    bool Sending() const override { return false; }
    int32_t SendOutgoingData(DAVUFrameType, int8_t, uint32_t, const uint8_t*, uint32_t,
                             const DAVURTPFragmentationHeader*) override
    {
        return -1;
    }
    int32_t SetSendBitrate(uint16_t, uint16_t, uint16_t) override { return -1; }
    int32_t RegisterIncomingRTCPCallback(DAVURtcpFeedback*) override { return -1; }
    // Code that asks the module for its RTCP mode sees it switched off, and SetRTCPStatus cannot
    // change that.
    DAVURTCPMethod RTCP() const override { return kRtcpOff; }
    int32_t SetRTCPStatus(DAVURTCPMethod) override { return -1; }
    int32_t SetCNAME(const char*) override { return -1; }
    int32_t RemoteCNAME(uint32_t, char*) const override { return -1; }
    int32_t ResetRTT(uint32_t) override { return -1; }
    int32_t SendRTCP(uint32_t) override { return -1; }
    int32_t RemoteRTCPStat(DAVURTCPSenderInfo*) override { return -1; }
    int32_t SetRTCPApplicationSpecificData(uint8_t, uint32_t, const uint8_t*, uint16_t) override { return -1; }
    int32_t RegisterDefaultModule(DAVUModuleRtpRtcp*) override { return -1; }
    int32_t DeRegisterDefaultModule() override { return -1; }
    int32_t RegisterSyncModule(DAVUModuleRtpRtcp*) override { return -1; }
    int32_t DeRegisterSyncModule() override { return -1; }
    int32_t DeRegisterReceivePayload(int8_t) override { return -1; }
    int32_t ReceivePayloadType(const char*, uint32_t, uint8_t, int8_t*) const override { return -1; }
    int32_t ReceivePayload(int8_t, char*, uint32_t*, uint8_t*, uint32_t*) const override { return -1; }
    uint32_t RemoteTimestamp() const override { return 0; }
    int32_t EstimatedRemoteTimeStamp(uint32_t&) const override { return -1; }
    int32_t RemoteCSRCs(uint32_t*) const override { return -1; }
    int32_t RemoteAudioEnergy(uint8_t*) const override { return -1; }
    int32_t RemotePayload(char*, int8_t*, uint32_t*, uint8_t*) const override { return -1; }
    int32_t SSRCFilter(uint32_t&) const override { return -1; }
    int32_t SetSSRCFilter(bool, uint32_t) override { return -1; }
    int32_t RTPKeepaliveStatus(bool*, int8_t*, uint16_t*) const override { return -1; }
    bool RTPKeepalive() const override { return false; }
    int32_t DeRegisterSendPayload(int8_t) override { return -1; }
    uint32_t StartTimestamp() const override { return 0; }
    int32_t SetStartTimestamp(uint32_t) override { return -1; }
    uint16_t SequenceNumber() const override { return 0; }
    int32_t SetSequenceNumber(uint16_t) override { return -1; }
    int32_t CSRCs(uint32_t*) const override { return -1; }
    int32_t CNAME(char*) override { return -1; }
    int32_t RemoteNTP(uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override { return -1; }
    int32_t AddMixedCNAME(uint32_t, const char*) override { return -1; }
    int32_t RemoveMixedCNAME(uint32_t) override { return -1; }
    int32_t SetRelayCNAME(const char*) override { return -1; }
    int32_t ResetStatisticsRTP() override { return -1; }
    int32_t ResetReceiveDataCountersRTP() override { return -1; }
    int32_t ResetSendDataCountersRTP() override { return -1; }
    int32_t DataCountersRTP(uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override { return -1; }
    int32_t RemoteRTCPStat(uint32_t, DAVURTCPReportBlock*) override { return -1; }
    int32_t AddRTCPReportBlock(uint32_t, const DAVURTCPReportBlock*) override { return -1; }
    int32_t RemoveRTCPReportBlock(uint32_t) override { return -1; }
    int32_t SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric*) override { return -1; }
    bool TFRC() const override { return false; }
    int32_t SetTFRCStatus(bool) override { return -1; }
    bool TMMBR() const override { return false; }
    int32_t SetTMMBRStatus(bool) override { return -1; }
    // Fixed like the RTCP mode: SetNACKStatus answers -1 and the mode remains off.
    DAVUNACKMethod NACK() const override { return kNackOff; }
    int32_t SetNACKStatus(DAVUNACKMethod) override { return -1; }
    int32_t SendNACK(const uint16_t*, uint16_t) override { return -1; }
    int32_t SetStorePacketsStatus(bool, uint16_t) override { return -1; }
    int32_t RegisterAudioCallback(DAVURtpAudioFeedback*) override { return -1; }
    int32_t SetAudioPacketSize(uint16_t) override { return -1; }
    int32_t SetTelephoneEventStatus(bool, bool, bool) override { return -1; }
    bool TelephoneEvent() const override { return false; }
    bool SendTelephoneEventActive(int8_t&) const override { return false; }
    int32_t SendTelephoneEventOutband(uint8_t, uint16_t, uint8_t) override { return -1; }
    int32_t SetAudioEnergy(const uint8_t*, uint8_t) override { return -1; }
    int32_t AudioEnergy(uint8_t*, uint8_t&) const override { return -1; }
    int32_t SetSendREDPayloadType(int8_t) override { return -1; }
    int32_t SendREDPayloadType(int8_t&) const override { return -1; }
    int32_t AvailableBandwidth(uint16_t&) override { return -1; }
    int32_t RegisterIncomingVideoCallback(DAVURtpVideoFeedback*) override { return -1; }
    int32_t SendPadData(uint32_t) override { return -1; }
    int32_t SetCameraDelay(uint32_t) override { return -1; }
    int32_t SetGenericFECStatus(bool, uint8_t, uint8_t) override { return -1; }
    int32_t GenericFECStatus(bool&, uint8_t&, uint8_t&) override { return -1; }
    int32_t SetFECCodeRate(uint8_t, uint8_t) override { return -1; }
    int32_t SetBackForPacketLossStatus(bool) override { return -1; }
    int32_t SetKeyFrameRequestMethod(DAVUKeyFrameRequestMethod) override { return -1; }
    int32_t RequestKeyFrame(DAVUFrameType) override { return -1; }
    int32_t SetMaxPacketBurstSize(uint16_t) override { return -1; }
    int32_t SetH264PacketizationMode(DAVUH264PacketizationMode) override { return -1; }
    int32_t SetH264SendModeNALU_PPS_SPS(bool) override { return -1; }
    int32_t SetH264SVCHighestLayer(uint16_t, uint8_t) override { return -1; }
    int32_t SetRenderRate(uint8_t) override { return -1; }
    int32_t SetRenderSize(uint16_t, uint16_t) override { return -1; }
    int32_t SetCaptureSize(uint16_t, uint16_t) override { return -1; }
    int32_t SetLSVXFECStatus(bool) override { return -1; }
    int32_t LSVXFECStatus(bool&) override { return -1; }
    int32_t SendLSVXSLayerInformation(uint8_t, uint8_t, uint8_t, const uint16_t*, const uint8_t*,
                                      const uint8_t*) override
    {
        return -1;
    }
    int32_t SetCompleteKeyFrameCounter(uint8_t) override { return -1; }
    // The text buffer is not written, not even a terminator, so it must not be printed after this
    // call.
    int Version(char*, unsigned long&, unsigned long&) const override { return -1; }
    int ChangeUniqueId(long) override { return 0; }
    // A constant that doesn't count down: a loop that calls Process only once this reaches 0 would
    // never call it on the double.
    int TimeUntilNextProcess() override { return 10; }
    int Process() override { return 0; }
    int32_t RegisterChildModule(DAVUModuleRtpRtcp*) override { return -1; }
    int32_t DeRegisterChildModule(DAVUModuleRtpRtcp*) override { return -1; }
    int32_t RegisterVideoModule(DAVUModuleRtpRtcp*) override { return -1; }
    void DeRegisterVideoModule() override {}
    void SetLSVXVersion(uint8_t) override {}
    void OnReceivedNTP() override {}
    void OnPacketLossStatisticsUpdate(uint8_t, uint16_t, uint32_t, uint32_t, bool) override {}
    // The only one of the fixed answers that writes its output parameter; as the method returns
    // void, the caller has no result that could tell it to ignore the value.
    void OnReceivedTFRC(uint32_t, uint32_t, uint32_t& ruResult) override { ruResult = 0; }
    void OnReceivedTMMBR() override {}
    void OnReceivedBandwidthEstimateUpdate(uint16_t) override {}
    void OnBandwidthEstimateUpdate(uint16_t) override {}
    void OnReceivedIntraFrameRequest(uint8_t) override {}
    void OnRequestSendReport() override {}
    uint16_t RemoteSequenceNumber() const override { return 0; }
    uint32_t PacketCountSent() const override { return 0; }
    uint32_t ByteCountSent() const override { return 0; }
    uint32_t BitrateSent() const override { return 0; }
    uint32_t SendTimestampNow(uint32_t) override { return 0; }
    uint32_t SendTimeOfSendReport(uint32_t) override { return 0; }
    int32_t LastReceivedNTP(uint32_t&, uint32_t&, uint32_t&) override { return -1; }
    int32_t ReportBlockStatistics(uint8_t*, uint32_t*, uint32_t*, uint32_t*) override { return -1; }
    int32_t OnRequestIntraFrame(DAVUFrameType) override { return -1; }
    void OnReceivedNACK(uint16_t, const uint16_t*) override {}
    int32_t UpdateTMMBR() override { return 0; }
    int32_t SetTMMBN(const TMMBRSet*) override { return -1; }
    // The set pointer is not assigned, so after the -1 it still holds whatever the caller had put
    // there.
    int32_t BoundingSet(bool&, TMMBRSet*&) override { return -1; }
    // Answers 0, not -1, without touching the set passed in: the count of requests received is
    // none.
    int32_t TMMBRReceived(uint32_t, uint32_t, TMMBRSet*) const override { return 0; }

private:
    // Mutable because the const readers and the const RTT lock it too.
    mutable std::mutex m_mutex;
    uint16_t m_uRtt = 0;
    // Mutable since RTT is const in the interface but has to count its calls.
    mutable unsigned m_uRttCalls = 0;
    std::vector<uint32_t> m_vecRemoteSsrcs;
};
}  // namespace test_support
