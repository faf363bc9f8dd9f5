// The module's feedback and rate-control loops (loss reports, bandwidth estimates, TMMBR, NACK
// both ways, key frame requests, SSRC collisions, lip sync) and its relations to other modules
// (parent and children, the audio/video sync pair).
#include <string.h>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/rtp_rtcp/RTPVideoSenderInterface.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;

namespace
{
constexpr uint16_t kMaxNackListSize = 256;
constexpr uint32_t kNackWaitWithoutRttMs = 100;
constexpr uint16_t kMinPacketBurst = 8;
constexpr int32_t kMaxLipSyncOffsetMs = 1000;
constexpr uint32_t kResendSpacingMs = 5;

// 1000 × seconds + fraction in ms, as the difference of two NTP times.
int32_t NtpDiffMs(uint32_t uSecsA, uint32_t uFracA, uint32_t uSecsB, uint32_t uFracB)
{
    // The unsigned difference read as signed is a small negative number when A is earlier, also
    // across the wrap of the NTP seconds. The fraction part may be negative too: 10 s 250 ms
    // against 9 s 750 ms gives 1000 - 500 = 500.
    const int32_t nSecs = static_cast<int32_t>(uSecsA - uSecsB);
    const int32_t nFracMs = static_cast<int32_t>(static_cast<float>(uFracA) / 4294967.5f) -
                            static_cast<int32_t>(static_cast<float>(uFracB) / 4294967.5f);
    return 1000 * nSecs + nFracMs;
}
}  // namespace

// Jitter comes in timestamp units of the stream's clock: 8 a millisecond at 8 kHz.
uint32_t ModuleRtpRtcpImpl::JitterMs(uint32_t jitter, uint32_t clockRateHz)
{
    // At 90000 Hz a jitter of 450 units is 5 ms. Clock rates below 1000 Hz, 0 included, give 0
    // instead of a division by zero.
    const uint32_t uClockKHz = clockRateHz / 1000;
    return uClockKHz != 0 ? jitter / uClockKHz : 0;
}

uint16_t ModuleRtpRtcpImpl::TargetSendBitrate() const
{
    return _rtpSender.TargetSendBitrate();
}

// Makes the given module the parent of this one. This module's lock is held while the parent takes
// its own, the same child-before-parent order as in OnPacketLossStatisticsUpdate and UpdateTMMBR.
// A module that was its own parent would pass reports to itself without end, so that is refused.
int32_t ModuleRtpRtcpImpl::RegisterDefaultModule(DAVUModuleRtpRtcp* module)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterDefaultModule(module:0x%x)",
                   Ptr32(module));
    ModuleRtpRtcpImpl* pParent = Impl(module);
    if (pParent == nullptr || pParent == this)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    // The old parent drops this child before the new one adds it, so registering the same parent
    // again leaves one entry, not two.
    if (ModuleRtpRtcpImpl* pOld = _defaultModule.exchange(pParent))
    {
        pOld->DeRegisterChildModule(this);
    }
    pParent->RegisterChildModule(this);
    return 0;
}

int32_t ModuleRtpRtcpImpl::DeRegisterDefaultModule()
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "%s", "DeRegisterDefaultModule()");
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (ModuleRtpRtcpImpl* pOld = _defaultModule.exchange(nullptr))
    {
        pOld->DeRegisterChildModule(this);
    }
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterChildModule(DAVUModuleRtpRtcp* module)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterChildModule(module:0x%x)", Ptr32(module));
    ModuleRtpRtcpImpl* pChild = Impl(module);
    if (pChild == nullptr)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    _childModules.PushFront(pChild);
    ++_childCount;
    return 0;
}

int32_t ModuleRtpRtcpImpl::DeRegisterChildModule(DAVUModuleRtpRtcp* module)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "DeRegisterChildModule(module:0x%x)",
                   Ptr32(module));
    ModuleRtpRtcpImpl* pChild = Impl(module);
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr; pItem = _childModules.Next(pItem))
    {
        if (pItem->GetItem() == pChild)
        {
            // The item is gone after Erase, so the walk must not go on from it. A module that is
            // not in the list is no error: the result is still 0.
            _childModules.Erase(pItem);
            --_childCount;
            break;
        }
    }
    return 0;
}

DAVUModuleRtpRtcp* ModuleRtpRtcpImpl::SyncPartner() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    return _audio ? _videoModule : _syncModule;
}

// The pair always takes the audio module's lock before the video module's.
int32_t ModuleRtpRtcpImpl::RegisterSyncModule(DAVUModuleRtpRtcp* module)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterSyncModule(module:0x%x)", Ptr32(module));
    ModuleRtpRtcpImpl* pAudio = Impl(module);
    if (pAudio == nullptr || _audio)
    {
        return -1;
    }
    // The audio half is set first and without this module's lock, so this method does not nest the
    // two locks. If the other module is not an audio module it refuses, and _syncModule keeps its
    // value.
    const int32_t nResult = pAudio->RegisterVideoModule(this);
    if (nResult == 0)
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        _syncModule = pAudio;
    }
    return nResult;
}

// The pointer is taken and cleared under the lock, and the audio module is called after the lock
// is released: waiting for the audio lock while holding this one would reverse the pair's order
// and could deadlock. A second call finds null and does nothing more.
int32_t ModuleRtpRtcpImpl::DeRegisterSyncModule()
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "%s", "DeRegisterSyncModule()");
    ModuleRtpRtcpImpl* pAudio = nullptr;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        pAudio = _syncModule;
        _syncModule = nullptr;
    }
    if (pAudio != nullptr)
    {
        pAudio->DeRegisterVideoModule();
    }
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterVideoModule(DAVUModuleRtpRtcp* videoModule)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterVideoModule(module:0x%x)",
                   Ptr32(videoModule));
    ModuleRtpRtcpImpl* pVideo = Impl(videoModule);
    if (pVideo == nullptr || !_audio)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    _videoModule = pVideo;
    return 0;
}

// Calls the video module with the audio lock held, and that module calls back here on the same
// thread, so the critical section must let its owner enter again.
void ModuleRtpRtcpImpl::DeRegisterVideoModule()
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "%s", "DeRegisterVideoModule()");
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (_videoModule != nullptr)
    {
        // Cleared first: the video module's answering call finds nothing left to do here.
        ModuleRtpRtcpImpl* pVideo = _videoModule;
        _videoModule = nullptr;
        pVideo->DeRegisterSyncModule();
    }
}

// A module without children pads its own stream. A parent asks its children in list order, each
// for the full byte count and not a share, and stops at the first result other than 0, which it
// returns.
int32_t ModuleRtpRtcpImpl::SendPadData(uint32_t numberOfBytes)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SendPadData(%u)", numberOfBytes);
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (_childModules.Empty())
    {
        return _rtpSender.SendPadData(numberOfBytes);
    }
    int32_t nResult = 0;
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr && nResult == 0;
         pItem = _childModules.Next(pItem))
    {
        nResult = static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())->ChildSendPadData(numberOfBytes);
    }
    return nResult;
}

// Feeds a loss report to this module's estimator and then up the chain. A parent runs its own
// estimator on the loss and RTT handed up from below, and the module without a parent sets the
// target rate at its sender. Where an estimator fails or yields 0, the report ends.
void ModuleRtpRtcpImpl::OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t roundTripTime,
                                                     uint32_t lastReceivedExtendedHighSeqNum, uint32_t jitter,
                                                     bool fromRelay)
{
    uint8_t uLoss = fractionLost;
    uint16_t uRTT = roundTripTime;
    uint16_t uNewBitrate = 0;
    uint16_t uRemoteEstimate = 0;
    bool bParent = false;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        bParent = !_childModules.Empty();
    }
    // Converted for the local estimator alone; the parent gets the jitter in timestamp units,
    // since it does this conversion itself.
    const uint32_t uJitterMs = JitterMs(jitter, _rtpReceiver.ClockRate());
    _bandwidthManagement.UpdateActualBitRate(BitrateSent());
    if (_bandwidthManagement.UpdatePacketLoss(lastReceivedExtendedHighSeqNum, uJitterMs, bParent, fromRelay, uLoss,
                                              uRTT, uNewBitrate, uRemoteEstimate) != 0 ||
        uNewBitrate == 0)
    {
        return;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (ModuleRtpRtcpImpl* pParent = _defaultModule.load())
    {
        // One decision covers all children: the parent's.
        pParent->OnPacketLossStatisticsUpdate(uLoss, uRTT, lastReceivedExtendedHighSeqNum, jitter, fromRelay);
        return;
    }
    _rtpSender.SetTargetSendBitrate(uNewBitrate);
}

// Unlike a loss report, an estimate is passed up untouched, and the module without a parent
// decides alone. UpdateTMMBR also comes through here with the rate it has worked out. A failed
// update or a rate of 0 leaves the sender's target as it is.
void ModuleRtpRtcpImpl::OnReceivedBandwidthEstimateUpdate(uint16_t bwEstimateKbit)
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        if (ModuleRtpRtcpImpl* pParent = _defaultModule.load())
        {
            pParent->OnReceivedBandwidthEstimateUpdate(bwEstimateKbit);
            return;
        }
    }
    uint16_t uNewBitrate = 0;
    uint32_t uJitter = 0;
    uint8_t uLoss = 0;
    uint16_t uRTT = 0;
    if (_bandwidthManagement.UpdateBandwidthEstimate(bwEstimateKbit, uNewBitrate, uJitter, uLoss, uRTT) != 0 ||
        uNewBitrate == 0)
    {
        return;
    }
    _rtpSender.SetTargetSendBitrate(uNewBitrate);
}

// The estimate goes out as TMMBR when that is on, otherwise in the LSVX sender's headers.
void ModuleRtpRtcpImpl::OnBandwidthEstimateUpdate(uint16_t bandWidthKbit)
{
    if (_rtcpSender.TMMBR())
    {
        // The overhead goes along because a TMMBR limit counts packet headers as well as payload.
        _rtcpSender.RequestTMMBR(bandWidthKbit, _rtpReceiver.PacketOHReceived() + _packetOverHead);
    }
    else if (RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender())
    {
        pVideo->SetLSVXBandwidth(bandWidthKbit);
    }
}

void ModuleRtpRtcpImpl::OnReceivedTMMBR()
{
    UpdateTMMBR();
}

// Gathers the received TMMBR entries into one set in two passes, because the set must be allocated
// before it is filled: with a null set, TMMBRReceived gives the number of entries. The caller must
// hold the module lock, since the child list is walked here without taking it. A lone module with
// no entries leaves rpCandidates as it was.
int32_t ModuleRtpRtcpImpl::CollectTMMBRCandidates(TMMBRSet*& rpCandidates)
{
    if (_childModules.Empty())
    {
        const int32_t nSize = _rtcpReceiver.TMMBRReceived(0, 0, nullptr);
        if (nSize > 0)
        {
            rpCandidates = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(nSize));
            _rtcpReceiver.TMMBRReceived(static_cast<uint32_t>(nSize), 0, rpCandidates);
        }
        return nSize;
    }
    uint32_t uSize = 0;
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr; pItem = _childModules.Next(pItem))
    {
        const int32_t n = static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())->TMMBRReceived(0, 0, nullptr);
        if (n > 0)
        {
            uSize += static_cast<uint32_t>(n);
        }
    }
    rpCandidates = VerifyAndAllocateCandidateSet(uSize);
    uint32_t uAccumulated = 0;
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr && uAccumulated < uSize;
         pItem = _childModules.Next(pItem))
    {
        // The result is the running total, not the child's own count, so it is assigned and not
        // added. With children holding 2 and 1 entries the set has 3 places: the first call starts
        // at 0 and returns 2, the second starts at 2 and returns 3.
        const int32_t n =
            static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())->TMMBRReceived(uSize, uAccumulated, rpCandidates);
        if (n > 0)
        {
            uAccumulated = static_cast<uint32_t>(n);
        }
    }
    return static_cast<int32_t>(uSize);
}

// A child hands the job to its parent, so that one bounding set covers the requests received by
// all its children.
int32_t ModuleRtpRtcpImpl::UpdateTMMBR()
{
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (ModuleRtpRtcpImpl* pParent = _defaultModule.load())
    {
        return pParent->UpdateTMMBR();
    }
    TMMBRSet* pCandidates = nullptr;
    CollectTMMBRCandidates(pCandidates);
    TMMBRSet* pBoundingSet = nullptr;
    // Takes no candidates as an argument, so the collection above has to come first.
    const int32_t nCount = FindTMMBRBoundingSet(pBoundingSet);
    if (nCount == -1)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s", "Failed to find TMMBR bounding set.");
        return -1;
    }
    // Handed out before the test for an empty result, so that the RTCP senders also learn when no
    // limit is left. A lone module gives the set to its own sender, a parent to its children.
    if (_childModules.Empty())
    {
        _rtcpSender.SetTMMBN(pBoundingSet);
    }
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr; pItem = _childModules.Next(pItem))
    {
        static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())->SetTMMBN(pBoundingSet);
    }
    if (nCount == 0)
    {
        return 0;
    }
    // The packet rate matters because the entries carry a per-packet overhead: the more packets a
    // second, the less is left for media.
    const int32_t nBitrate = CalcMaxBitRate(_rtpSender.PacketRate(), nCount);
    if (nBitrate > 0)
    {
        // Enters the module lock a second time on this thread, which again needs a re-entrant
        // critical section. There is no parent at this point, so the rate goes to this module's
        // own estimator.
        OnReceivedBandwidthEstimateUpdate(static_cast<uint16_t>(nBitrate));
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, _id, "Set TMMBR request: %d kbps, channel: %d",
                       nBitrate, static_cast<int>(_id));
    }
    return 0;
}

void ModuleRtpRtcpImpl::OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers)
{
    if (!_rtpSender.StorePackets() || nackSequenceNumbersLength == 0 || nackSequenceNumbers == nullptr)
    {
        return;
    }
    uint16_t uAvgRTT = 0;
    _rtcpReceiver.RTT(_rtpReceiver.SSRC(), nullptr, &uAvgRTT, nullptr, nullptr);
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    const uint16_t uTarget = _rtpSender.TargetSendBitrate();
    if (!_rtpSender.ProcessNACKBitRate(now))
    {
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, _id,
                       "NACK bitrate reached. Skipp sending NACK response. Target %d", uTarget);
        return;
    }
    // One round trip's worth of bytes at the target rate.
    const uint32_t uBudget = static_cast<uint32_t>(uTarget) * uAvgRTT / 8;
    uint32_t uTotal = 0;
    for (uint16_t u = 0; u < nackSequenceNumbersLength; ++u)
    {
        const int32_t nBytes = _rtpSender.ReSendToNetwork(nackSequenceNumbers[u], uAvgRTT + kResendSpacingMs);
        if (nBytes < 0)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                           "Failed resending RTP packet %d, Discard rest of NACK RTP packets", nackSequenceNumbers[u]);
            break;
        }
        uTotal += static_cast<uint32_t>(nBytes);
        // Tested after the send, so the packet that crosses the budget still goes out. At 500
        // kbit/s and 100 ms the budget is 500 * 100 / 8 = 6250 bytes; with packets of 1200 bytes
        // the sixth brings the total to 7200 and ends the loop. An RTT of 0 gives a budget of 0,
        // so the loop ends after the first packet that sent any bytes. A target of 0 sets no
        // limit.
        if (uTarget != 0 && uTotal > uBudget)
        {
            break;
        }
    }
    // Reached after a break as well, so that bytes already sent still count towards the NACK bit
    // rate.
    _rtpSender.UpdateNACKBitRate(uTotal, now);
}

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nackList, uint16_t size)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SendNACK(size:%u)", size);
    if (nackList == nullptr || size == 0)
    {
        return -1;
    }
    if (size > kMaxNackListSize)
    {
        // A key frame costs less than that many retransmissions.
        RequestKeyFrame(kVideoFrameKey);
        return -1;
    }
    uint16_t uAvgRTT = 0;
    _rtcpReceiver.RTT(_rtpReceiver.SSRC(), nullptr, &uAvgRTT, nullptr, nullptr);
    // One and a half round trips plus 5 ms: an RTT of 100 ms gives 155 ms. Without an RTT the wait
    // is a fixed 100 ms.
    const uint32_t uWaitMs = uAvgRTT == 0 ? kNackWaitWithoutRttMs : (3u * uAvgRTT) / 2 + 5;
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    const uint16_t uLast = nackList[size - 1];
    // A repeat is recognised by its last sequence number alone. With a wait of 155 ms, a list
    // ending in the same number as one sent 100 ms ago is held back and answered with 0; a list
    // with a new last number goes out at once.
    if (now - uWaitMs <= _nackLastTimeSent && uLast == _nackLastSeqNumberSent)
    {
        return 0;  // the same request is still on its way
    }
    // Stored before sending, so a failed attempt starts the waiting time too.
    _nackLastTimeSent = now;
    _nackLastSeqNumberSent = uLast;
    if (_nackMethod == kNackRtcp)
    {
        return _rtcpSender.SendRTCP(RTCP_FLAG_NACK, size, nackList);
    }
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    if (_nackMethod == kNackLSVX && pVideo != nullptr)
    {
        return pVideo->SendLSVXNACK(size, nackList);
    }
    return -1;
}

// OnReceivedNACK resends nothing while the sender's StorePackets() is false.
int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    if (enable)
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                       "SetStorePacketsStatus(enable, numberToStore:%d)", numberToStore);
    }
    else
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "%s", "SetStorePacketsStatus(disable)");
    }
    return _rtpSender.SetStorePacketsStatus(enable, numberToStore);
}

// Methods 0 and 1 travel on the RTP path and need the video half; an audio module refuses them.
int32_t ModuleRtpRtcpImpl::RequestKeyFrame(DAVUFrameType frameType)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RequestKeyFrame(frameType:%d)", frameType);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    // Loaded once, so a change of method on another thread cannot split a request. The frame type
    // matters to the first method alone; the others do not pass it on.
    switch (_keyFrameReqMethod.load())
    {
    case kKeyFrameReqFirRtp: return pVideo != nullptr ? pVideo->SetKeyFrameRequest(frameType) : -1;
    case kKeyFrameReqRtpIntra: return pVideo != nullptr ? pVideo->SendRTPIntraRequest() : -1;
    case kKeyFrameReqPliRtcp: return _rtcpSender.SendRTCP(RTCP_FLAG_PLI);
    case kKeyFrameReqFirRtcp:
    {
        uint16_t uRTT = 0;
        _rtcpReceiver.RTT(_rtpReceiver.SSRC(), &uRTT, nullptr, nullptr, nullptr);
        return _rtcpSender.SendRTCP(RTCP_FLAG_FIR, 0, nullptr, uRTT);
    }
    default: return -1;
    }
}

int32_t ModuleRtpRtcpImpl::OnRequestIntraFrame(DAVUFrameType frameType)
{
    return RequestKeyFrame(frameType);
}

// Handles a request from the remote side, the opposite direction to RequestKeyFrame. It climbs to
// the module without a parent and is handled there once, after that module has released its own
// lock.
void ModuleRtpRtcpImpl::OnReceivedIntraFrameRequest(uint8_t message)
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        if (ModuleRtpRtcpImpl* pParent = _defaultModule.load())
        {
            pParent->OnReceivedIntraFrameRequest(message);
            return;
        }
    }
    _rtcpReceiver.OnReceivedIntraFrameRequest(message);
}

// 0 passes, 1 to 7 are refused, 8 and above pass. The sender gets the configured maximum rate
// before the burst size; if that rate cannot be read, neither setting is changed.
int32_t ModuleRtpRtcpImpl::SetMaxPacketBurstSize(uint16_t maxNumberOfPackets)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetMaxPacketBurstSize(%u)", maxNumberOfPackets);
    if (maxNumberOfPackets != 0 && maxNumberOfPackets < kMinPacketBurst)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                       "Invalid in argument to SetMaxPacketBurstSize(%u) (valid range is maxNumberOfPackets >= 8 || "
                       "maxNumberOfPackets = 0) ",
                       maxNumberOfPackets);
        return -1;
    }
    uint16_t uMaxKbit = 0;
    if (_bandwidthManagement.MaxConfiguredBitrate(uMaxKbit) != 0)
    {
        return -1;
    }
    _rtpSender.SetMaxConfiguredBitrate(uMaxKbit);
    return _rtpSender.SetMaxPacketBurstSize(maxNumberOfPackets);
}

// Both RTCP halves learn the remote SSRC before the collision test. While _collisionDetected is
// set, a further match does not change our own SSRC again.
void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t SSRC)
{
    _rtcpSender.SetRemoteSSRC(SSRC);
    _rtcpReceiver.SetRemoteSSRC(SSRC);
    if (SSRC != _rtpSender.SSRC() || _collisionDetected)
    {
        return;
    }
    // Someone else uses our SSRC: say goodbye under it and take a new one.
    _collisionDetected = true;
    const uint32_t uNew = _rtpSender.GenerateNewSSRC();
    if (uNew == 0)
    {
        return;
    }
    // The BYE has to go before SetSSRC: afterwards it would carry the new SSRC and announce that
    // the new source has left.
    if (_rtcpSender.Status() != kRtcpOff)
    {
        _rtcpSender.SendRTCP(RTCP_FLAG_BYE);
    }
    _rtcpSender.SetSSRC(uNew);
    _rtcpReceiver.SetSSRC(uNew);
}

// Measures how much longer the video's reports travel than the audio's. The work is done on the
// video module, which reads the audio times through _syncModule; an audio module returns at once.
void ModuleRtpRtcpImpl::OnReceivedNTP()
{
    if (_audio)
    {
        return;
    }
    uint32_t uVideoSecs = 0;
    uint32_t uVideoFrac = 0;
    uint32_t uVideoArrivalSecs = 0;
    uint32_t uVideoArrivalFrac = 0;
    if (_rtcpReceiver.NTP(&uVideoSecs, &uVideoFrac, &uVideoArrivalSecs, &uVideoArrivalFrac) != 0)
    {
        _rtcpReceiver.UpdateLipSync(0);
        return;
    }
    int32_t nOffset = 0;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        uint32_t uAudioSecs = 0;
        uint32_t uAudioFrac = 0;
        uint32_t uAudioArrivalSecs = 0;
        uint32_t uAudioArrivalFrac = 0;
        if (_syncModule != nullptr &&
            _syncModule->RemoteNTP(&uAudioSecs, &uAudioFrac, &uAudioArrivalSecs, &uAudioArrivalFrac) == 0)
        {
            // If the audio report was sent 200 ms after the video one and arrived 150 ms after it,
            // the result is 200 - 150 = 50: video took 50 ms longer. Sending times are compared
            // with sending times and arrivals with arrivals, so the clocks of the two ends need
            // not agree.
            nOffset = NtpDiffMs(uAudioSecs, uAudioFrac, uVideoSecs, uVideoFrac) -
                      NtpDiffMs(uAudioArrivalSecs, uAudioArrivalFrac, uVideoArrivalSecs, uVideoArrivalFrac);
            // A value out of range is dropped, not clamped: 1000 is kept, 1001 becomes 0, the same
            // as with no audio partner or no audio report.
            if (nOffset < -kMaxLipSyncOffsetMs || nOffset > kMaxLipSyncOffsetMs)
            {
                nOffset = 0;
            }
        }
    }
    _rtcpReceiver.UpdateLipSync(nOffset);
}
