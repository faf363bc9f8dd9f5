// The engine's RTP/RTCP interface: a channel's identity, its RTCP and the statistics its RTP/RTCP
// module keeps, keep-alive, APP and extra packets, and the recording of its packets.
#pragma once

class ZAVUVodizUveriz;

// The remote party's sources, per engine.
class DORIVERTPObserver
{
public:
    virtual void OnIncomingCSRCChanged(int channel, unsigned int CSRC, bool added) = 0;
    virtual void OnIncomingSSRCChanged(int channel, unsigned int SSRC) = 0;

protected:
    virtual ~DORIVERTPObserver() {}
};

// Received RTCP APP packets, per engine.
class DORIVERTCPObserver
{
public:
    virtual void OnApplicationDataReceived(int channel, unsigned char subType, unsigned int name,
                                           const unsigned char* data, unsigned short dataLengthInBytes) = 0;

protected:
    virtual ~DORIVERTCPObserver() {}
};

// Which of a channel's two packet recorders.
enum DAVU_RTPDirections
{
    kRtpIncoming = 0,
    kRtpOutgoing = 1
};

struct DAVU_CallStatistics
{
    unsigned short fractionLost;
    unsigned int cumulativeLost;
    unsigned int extendedMax;
    unsigned int jitterSamples;
    int rttMs;
    int bytesSent;
    int packetsSent;
    int bytesReceived;
    int packetsReceived;
};

class DORIVERTP_RTCP
{
public:
    virtual int DORIVE_SetRTPObserver(DORIVERTPObserver* observer) = 0;
    virtual int DORIVE_SetRTCPObserver(DORIVERTCPObserver* observer) = 0;
    virtual int DORIVE_SetSendSSRC(int channel, unsigned int ssrc) = 0;
    virtual int DORIVE_GetSendSSRC(int channel, unsigned int& ssrc) = 0;
    virtual int DORIVE_GetRemoteSSRC(int channel, unsigned int& ssrc) = 0;
    // The count of CSRCs written (at most 15).
    virtual int DORIVE_GetRemoteCSRCs(int channel, unsigned int* arrCSRC) = 0;
    virtual int DORIVE_GetRemoteEnergy(int channel, unsigned char* arrEnergy) = 0;
    virtual int DORIVE_SetRTCPStatus(int channel, bool enable) = 0;
    virtual int DORIVE_GetRTCPStatus(int channel, bool& enabled) = 0;
    // At most 255 characters.
    virtual int DORIVE_SetRTCP_CNAME(int channel, const char* cname) = 0;
    // cname holds 256 bytes.
    virtual int DORIVE_GetRemoteRTCP_CNAME(int channel, char* cname) = 0;
    virtual int DORIVE_GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow,
                                         unsigned int& timestamp, unsigned int& playoutTimestamp, unsigned int* jitter,
                                         unsigned short* fractionLost) = 0;
    virtual int DORIVE_SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                                        const char* data, unsigned short dataLengthInBytes) = 0;
    virtual int DORIVE_GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                        unsigned int& discardedPackets) = 0;
    virtual int DORIVE_GetRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                         unsigned int& extendedMax, unsigned int& jitterSamples, int& rttMs) = 0;
    virtual int DORIVE_GetRTCPStatistics(int channel, DAVU_CallStatistics& stats) = 0;
    // Always refused (8003).
    virtual int DORIVE_SetFECStatus(int channel, bool enable, int redPayloadtype) = 0;
    virtual int DORIVE_SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                                             int deltaTransmitTimeSeconds) = 0;
    virtual int DORIVE_GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                                             int& deltaTransmitTimeSeconds) = 0;
    // The file holds the packets' wire form, protected when the direction uses SRTP.
    virtual int DORIVE_StartRTPDump(int channel, const char* fileNameUTF8, DAVU_RTPDirections direction) = 0;
    virtual int DORIVE_StopRTPDump(int channel, DAVU_RTPDirections direction) = 0;
    // 1 while recording, 0 when not; any direction but 0 answers for the outgoing recorder.
    virtual int DORIVE_RTPDumpIsActive(int channel, DAVU_RTPDirections direction) = 0;
    // The next RTP packet of the channel carries this payload with the given payload type and
    // marker.
    virtual int DORIVE_InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit,
                                            const char* payloadData, unsigned short payloadSize) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVERTP_RTCP() {}
};
