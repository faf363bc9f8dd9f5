// The RTP/RTCP interface over the engine core: thin, validating steps into each channel's RTP/RTCP
// module. It holds the interface's reference count; the two observers live in the engine core.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVERTP_RTCP.h"
#include "voice_engine/platform/DAVURefCount.h"

class DAVUModuleRtpRtcp;
class DAVURtpDump;

// Made to be one part of the complete engine object. Each interface implementation carries a
// RefCount() of its own, while the engine core is inherited virtually, so the parts that inherit
// it this way share a single core object.
class DORIVERTP_RTCPImpl : public DORIVERTP_RTCP, public virtual DORIVEBaseImpl
{
public:
    // Stores into the shared engine core, so there is one setting for the whole engine and no
    // channel argument.
    int DORIVE_SetRTPObserver(DORIVERTPObserver* observer) override;
    int DORIVE_SetRTCPObserver(DORIVERTCPObserver* observer) override;
    int DORIVE_SetSendSSRC(int channel, unsigned int ssrc) override;
    int DORIVE_GetSendSSRC(int channel, unsigned int& ssrc) override;
    int DORIVE_GetRemoteSSRC(int channel, unsigned int& ssrc) override;
    // The array comes without a length, and an RTP header can carry up to 15 CSRCs, so the caller
    // has to provide room for the full list.
    int DORIVE_GetRemoteCSRCs(int channel, unsigned int* arrCSRC) override;
    int DORIVE_GetRemoteEnergy(int channel, unsigned char* arrEnergy) override;
    int DORIVE_SetRTCPStatus(int channel, bool enable) override;
    int DORIVE_GetRTCPStatus(int channel, bool& enabled) override;
    int DORIVE_SetRTCP_CNAME(int channel, const char* cname) override;
    // No buffer size is passed. An RTCP CNAME item can hold 255 bytes, to which a terminator has
    // to be added.
    int DORIVE_GetRemoteRTCP_CNAME(int channel, char* cname) override;
    // NTPHigh and NTPLow are the two 32-bit halves of one 64-bit NTP time and have meaning only as
    // a pair.
    int DORIVE_GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                                 unsigned int& playoutTimestamp, unsigned int* jitter,
                                 unsigned short* fractionLost) override;
    // RTCP leaves five bits for the subtype (0 to 31), packs the name into four bytes and counts
    // the packet in 32-bit words, so data of 8 bytes fits and data of 6 does not.
    int DORIVE_SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name, const char* data,
                                                unsigned short dataLengthInBytes) override;
    int DORIVE_GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                unsigned int& discardedPackets) override;
    int DORIVE_GetRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                 unsigned int& extendedMax, unsigned int& jitterSamples, int& rttMs) override;
    int DORIVE_GetRTCPStatistics(int channel, DAVU_CallStatistics& stats) override;
    int DORIVE_SetFECStatus(int channel, bool enable, int redPayloadtype) override;
    int DORIVE_SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                                     int deltaTransmitTimeSeconds) override;
    int DORIVE_GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                                     int& deltaTransmitTimeSeconds) override;
    int DORIVE_StartRTPDump(int channel, const char* fileNameUTF8, DAVU_RTPDirections direction) override;
    int DORIVE_StopRTPDump(int channel, DAVU_RTPDirections direction) override;
    int DORIVE_RTPDumpIsActive(int channel, DAVU_RTPDirections direction) override;
    // RTP keeps the marker bit and the payload type in one byte, which leaves seven bits (0 to
    // 127) for the type although the parameter has eight.
    int DORIVE_InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit, const char* payloadData,
                                    unsigned short payloadSize) override;
    // Gives back one reference on this interface's own count; the name is passed along to identify
    // the interface.
    int Release() override { return ReleaseInterface(_refCount, "DORIVERTP_RTCP"); }
    // Reached through DORIVESuperBaseImpl::RefCount(eRTP_RTCP), which ZAVUVodizUveriz::Delete
    // reads before it frees the engine.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    // Protected, so the object can only come into being as a base of a derived class.
    DORIVERTP_RTCPImpl();
    ~DORIVERTP_RTCPImpl() override;

private:
    // The five receive values and the RTT; the caller holds the API lock and checked the channel.
    int GetRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                          unsigned int& extendedMax, unsigned int& jitterSamples, int& rttMs);
    // Returns a reference and so cannot report a bad channel: check the channel before calling.
    DAVUModuleRtpRtcp& Module(int channel) const;
    // The caller holds the API lock and checked the channel.
    DAVURtpDump* Recorder(int channel, DAVU_RTPDirections direction) const;
    // Null after the channel check or with a direction that is neither (8005).
    DAVURtpDump* CheckedRecorder(int channel, DAVU_RTPDirections direction);

    // Must be back at zero before Delete frees the engine, unless the caller tells Delete to
    // ignore the counts.
    DAVURefCount _refCount;
};
