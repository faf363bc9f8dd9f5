// A link between two engines' channels that keeps the wire form of every RTP and RTCP packet,
// drops every n-th RTP packet if asked, and delivers on the test's thread, writing what it
// delivers into a pcap capture if given one.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "support/DavuTransportStandIns.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/platform/DAVU_transport.h"

namespace ve_test
{
// Carries RTP and RTCP as they leave one engine to the other, keeping the wire form of each.
class CWireLink : public DAVU_transport
{
public:
    using Bytes = std::vector<unsigned char>;

    CWireLink(DORIVEBaseImpl& rPeer, int nPeerChannel) : m_rPeer(rPeer), m_nPeerChannel(nPeerChannel) {}

    int SendPacket(int, const void* pData, int nLength) override { return Keep(false, pData, nLength); }
    int SendRTCPPacket(int, const void* pData, int nLength) override { return Keep(true, pData, nLength); }

    // Every n-th RTP packet (n > 0) is sent but never arrives.
    void LoseEvery(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nLossEvery = n;
    }
    // Each packet delivered is first written to pCapture (RTP to port 5004, RTCP to 5005) at the
    // time of its delivery, as the receiving host captures it.
    void CaptureTo(test_support::CPcapTransport* pCapture)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pCapture = pCapture;
    }
    int Lost()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nLost;
    }
    void Deliver()
    {
        std::vector<std::pair<bool, Bytes>> vecDue;
        test_support::CPcapTransport* pCapture = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            vecDue.swap(m_vecQueue);
            pCapture = m_pCapture;
        }
        for (const auto& packet : vecDue)
        {
            const char* p = reinterpret_cast<const char*>(packet.second.data());
            const int n = static_cast<int>(packet.second.size());
            if (pCapture != nullptr)
            {
                packet.first ? pCapture->SendRTCPPacket(0, p, n) : pCapture->SendPacket(0, p, n);
            }
            packet.first ? m_rPeer.RTCPProcess(m_nPeerChannel, p, n) : m_rPeer.RTPProcess(m_nPeerChannel, p, n);
        }
    }
    std::vector<Bytes> Sent(bool bRtcp)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return bRtcp ? m_vecRtcp : m_vecRtp;
    }

private:
    int Keep(bool bRtcp, const void* pData, int nLength)
    {
        const unsigned char* pu = static_cast<const unsigned char*>(pData);
        std::lock_guard<std::mutex> lock(m_mutex);
        (bRtcp ? m_vecRtcp : m_vecRtp).emplace_back(pu, pu + nLength);
        if (!bRtcp && m_nLossEvery > 0 && m_vecRtp.size() % static_cast<size_t>(m_nLossEvery) == 0)
        {
            ++m_nLost;
            return nLength;
        }
        m_vecQueue.emplace_back(bRtcp, Bytes(pu, pu + nLength));
        return nLength;
    }

    DORIVEBaseImpl& m_rPeer;
    int m_nPeerChannel;
    std::mutex m_mutex;
    std::vector<Bytes> m_vecRtp;
    std::vector<Bytes> m_vecRtcp;
    std::vector<std::pair<bool, Bytes>> m_vecQueue;
    int m_nLossEvery = 0;
    int m_nLost = 0;
    test_support::CPcapTransport* m_pCapture = nullptr;
};

}  // namespace ve_test
