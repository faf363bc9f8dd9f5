// Packets of a benchmark's engine carried straight into a channel of an engine (its peer or
// itself), on the sending thread; RTCP is dropped.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/platform/DAVU_transport.h"

class CDirectTransport : public DAVU_transport
{
public:
    CDirectTransport(DORIVEBaseImpl& rPeer, int nChannel) : m_rPeer(rPeer), m_nChannel(nChannel) {}
    int SendPacket(int, const void* pData, int nLength) override
    {
        m_rPeer.RTPProcess(m_nChannel, static_cast<const char*>(pData), nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }

private:
    DORIVEBaseImpl& m_rPeer;
    int m_nChannel;
};
