// Where a channel's packets leave the engine: the host's own transport, the engine's socket
// transport or the channel itself implement it. Calls come from the thread that produced the
// packet (RTP from the capture side, RTCP from the module process thread) and must not block for
// long; the data is valid only during the call.
#pragma once

class DAVU_transport
{
public:
    // One RTP packet of nLength bytes: the bytes sent (1 or more), or a negative value on
    // failure. The RTP/RTCP module counts anything below 1 as a failed send.
    virtual int SendPacket(int nChannel, const void* pData, int nLength) = 0;
    // One RTCP compound packet: 0 or more on success, a negative value on failure.
    virtual int SendRTCPPacket(int nChannel, const void* pData, int nLength) = 0;

    virtual ~DAVU_transport() {}
};
