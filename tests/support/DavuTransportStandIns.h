// Test support for the voice engine's RTP/RTCP module until the channel exists: transports that
// keep what the module sends (in memory, as a pcap file of IPv4/UDP datagrams on 127.0.0.1 for
// tshark, or over a UDP socket to a port on 127.0.0.1) and a recording audio feedback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace test_support
{
using Bytes = std::vector<uint8_t>;

// Keeps every packet; answers the byte count, or the failure value set.
class CMemoryTransport : public DAVU_transport
{
public:
    // One packet with the channel it was sent on. The bytes are copied, so the sender may reuse
    // its buffer as soon as the send returns.
    struct SPacket
    {
        int nChannel;
        Bytes vecData;
    };

    // pData must hold nLength bytes and nLength must not be negative, as it forms the end of the
    // copied range.
    int SendPacket(int nChannel, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        m_vecRtp.push_back({nChannel, Bytes(pu, pu + nLength)});
        // A 172-byte packet is answered with 172; after FailWith(-1) it is kept just the same but
        // answered with -1.
        return m_bFail ? m_nFailResult : nLength;
    }
    int SendRTCPPacket(int nChannel, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        m_vecRtcp.push_back({nChannel, Bytes(pu, pu + nLength)});
        // RTCP success is 0, not the byte count, and failure is always -1: after FailWith(0) an
        // RTP send answers 0 while an RTCP send answers -1.
        return m_bFail ? -1 : 0;
    }

    // Later sends are kept but answered with nResult (0 or negative); FailWith(0) with bFail false
    // restores success.
    void FailWith(int nResult, bool bFail = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFail = bFail;
        m_nFailResult = nResult;
    }
    std::vector<SPacket> Rtp() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRtp;
    }
    std::vector<SPacket> Rtcp() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRtcp;
    }
    size_t RtpCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRtp.size();
    }
    Bytes LastRtp() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Empty when nothing has been sent since the start or the last Clear, as back() on an
        // empty vector is undefined.
        return m_vecRtp.empty() ? Bytes() : m_vecRtp.back().vecData;
    }
    // Forgets the packets only; a failure set with FailWith stays in force.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRtp.clear();
        m_vecRtcp.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SPacket> m_vecRtp;
    std::vector<SPacket> m_vecRtcp;
    bool m_bFail = false;
    int m_nFailResult = -1;
};

// Hands every packet to both transports.
class CTeeTransport : public DAVU_transport
{
public:
    // Keeps references and owns neither, so both transports must outlive this one.
    CTeeTransport(DAVU_transport& rFirst, DAVU_transport& rSecond) : m_rFirst(rFirst), m_rSecond(rSecond) {}
    int SendPacket(int nChannel, const void* pData, int nLength) override
    {
        // The second transport gets the packet first and its result is dropped. The module sees
        // only the first one's answer, so the transport whose failures matter to the test belongs
        // in first place.
        m_rSecond.SendPacket(nChannel, pData, nLength);
        return m_rFirst.SendPacket(nChannel, pData, nLength);
    }
    int SendRTCPPacket(int nChannel, const void* pData, int nLength) override
    {
        m_rSecond.SendRTCPPacket(nChannel, pData, nLength);
        return m_rFirst.SendRTCPPacket(nChannel, pData, nLength);
    }

private:
    DAVU_transport& m_rFirst;
    DAVU_transport& m_rSecond;
};

// Writes every packet as one IPv4/UDP datagram from 127.0.0.1 to 127.0.0.1 into a pcap file (raw
// IP link type), stamped with the module's wall clock, so that tshark reads the RTP on uDstPort
// and the RTCP on uDstPort + 1 as a peer would have received them.
class CPcapTransport : public DAVU_transport
{
public:
    // Overwrites an existing file. When it cannot be opened, IsOpen() is false and each send
    // answers -1.
    explicit CPcapTransport(const std::string& rstrPath, uint16_t uSrcPort = 40000, uint16_t uDstPort = 5004)
        : m_pFile(fopen(rstrPath.c_str(), "wb")), m_uSrcPort(uSrcPort), m_uDstPort(uDstPort)
    {
        if (m_pFile != nullptr)
        {
            // In the machine's byte order, which the magic number tells the reader.
            const uint32_t auFirst[1] = {0xA1B2C3D4u};
            // Kept apart from the 32-bit fields because the version is two 16-bit numbers; the
            // three arrays together make the 24-byte file header without padding.
            const uint16_t auVersion[2] = {2, 4};
            const uint32_t auRest[4] = {0, 0, 65535, kLINKTYPE_RAW};  // zone, accuracy, snap length, link
            fwrite(auFirst, 1, sizeof(auFirst), m_pFile);
            fwrite(auVersion, 1, sizeof(auVersion), m_pFile);
            fwrite(auRest, 1, sizeof(auRest), m_pFile);
        }
    }
    ~CPcapTransport() override { Close(); }
    CPcapTransport(const CPcapTransport&) = delete;
    CPcapTransport& operator=(const CPcapTransport&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    // Call this before another program reads the file: until fclose, the last records may still
    // sit in the stdio buffer. A second call finds null and does nothing, which lets the
    // destructor call it again.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pFile != nullptr)
        {
            fclose(m_pFile);
            m_pFile = nullptr;
        }
    }

    int SendPacket(int, const void* pData, int nLength) override
    {
        return Write(m_uDstPort, pData, nLength) ? nLength : -1;
    }
    int SendRTCPPacket(int, const void* pData, int nLength) override
    {
        return Write(static_cast<uint16_t>(m_uDstPort + 1), pData, nLength) ? 0 : -1;
    }

private:
    static constexpr uint32_t kLINKTYPE_RAW = 101;

    // Adds the bytes as big-endian 16-bit words, an odd last byte padded with zero: 01 02 03 gives
    // 0x0102 + 0x0300 = 0x0402. uSum carries in an earlier part. Even the largest datagram, under
    // 32800 words, cannot overflow 32 bits.
    static uint32_t Sum16(const uint8_t* pu, size_t uLength, uint32_t uSum = 0)
    {
        for (size_t u = 0; u + 1 < uLength; u += 2)
        {
            uSum += static_cast<uint32_t>(pu[u] << 8 | pu[u + 1]);
        }
        if (uLength % 2 != 0)
        {
            uSum += static_cast<uint32_t>(pu[uLength - 1] << 8);
        }
        return uSum;
    }
    static uint16_t Fold(uint32_t uSum)
    {
        // One pass may produce a new carry: 0x1FFFF becomes 0x10000, then 0x0001, and the
        // complement is 0xFFFE.
        while (uSum >> 16)
        {
            uSum = (uSum & 0xFFFF) + (uSum >> 16);
        }
        return static_cast<uint16_t>(~uSum);
    }
    static void Put16(uint8_t* pu, uint16_t u)
    {
        pu[0] = static_cast<uint8_t>(u >> 8);
        pu[1] = static_cast<uint8_t>(u);
    }

    bool Write(uint16_t uDstPort, const void* pData, int nLength)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // 65507 is 65535 less the 20-byte IP and 8-byte UDP headers, so the total length still
        // fits its 16-bit field.
        if (m_pFile == nullptr || nLength < 0 || nLength > 65507)
        {
            return false;
        }
        const size_t uUdpLength = 8 + static_cast<size_t>(nLength);
        // The zero fill matters: both checksum fields must be 0 while their sums are taken, and
        // the fields not set below stay 0.
        Bytes vec(20 + uUdpLength, 0);
        uint8_t* pIp = vec.data();
        // IP version 4 with a header of 5 words of 4 bytes, hence the fixed 20.
        pIp[0] = 0x45;
        Put16(pIp + 2, static_cast<uint16_t>(vec.size()));
        Put16(pIp + 4, m_uIpId++);
        pIp[6] = 0x40;  // don't fragment
        pIp[8] = 64;
        pIp[9] = IPPROTO_UDP;
        const uint8_t auLoopback[4] = {127, 0, 0, 1};
        memcpy(pIp + 12, auLoopback, 4);
        memcpy(pIp + 16, auLoopback, 4);
        // Comes after all other IP header fields, since the sum covers them.
        Put16(pIp + 10, Fold(Sum16(pIp, 20)));
        uint8_t* pUdp = pIp + 20;
        Put16(pUdp, m_uSrcPort);
        Put16(pUdp + 2, uDstPort);
        Put16(pUdp + 4, static_cast<uint16_t>(uUdpLength));
        memcpy(pUdp + 8, pData, static_cast<size_t>(nLength));
        // The UDP checksum also covers both addresses, the protocol and the UDP length, which are
        // summed here and passed on as the starting value.
        const uint32_t uPseudo = Sum16(pIp + 12, 8) + IPPROTO_UDP + static_cast<uint32_t>(uUdpLength);
        uint16_t uChecksum = Fold(Sum16(pUdp, uUdpLength, uPseudo));
        // In UDP over IPv4 a checksum of 0 means that none was computed, so a computed 0 is sent
        // as 0xFFFF.
        Put16(pUdp + 6, uChecksum == 0 ? 0xFFFF : uChecksum);

        uint32_t uSeconds = 0;
        uint32_t uMicroseconds = 0;
        ModuleRTPUtility::WallClock(uSeconds, uMicroseconds);
        // Captured and original length are equal as nothing is cut: a 172-byte RTP packet makes a
        // record of 200 bytes.
        const uint32_t auRecord[4] = {uSeconds, uMicroseconds, static_cast<uint32_t>(vec.size()),
                                      static_cast<uint32_t>(vec.size())};
        // With an item size of 1, fwrite returns bytes, so a short write shows as a failed send.
        return fwrite(auRecord, 1, sizeof(auRecord), m_pFile) == sizeof(auRecord) &&
               fwrite(vec.data(), 1, vec.size(), m_pFile) == vec.size();
    }

    std::mutex m_mutex;
    FILE* m_pFile;
    uint16_t m_uSrcPort;
    uint16_t m_uDstPort;
    uint16_t m_uIpId = 1;
};

// Sends every RTP packet to 127.0.0.1:uPort and every RTCP packet to uPort + 1 from one socket.
class CUdpTransport : public DAVU_transport
{
public:
    // SOCK_CLOEXEC keeps the socket out of programs the test starts. If socket() fails, the -1
    // stays and later sends fail.
    explicit CUdpTransport(uint16_t uPort) : m_nSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_uPort(uPort) {}
    ~CUdpTransport() override
    {
        if (m_nSocket >= 0)
        {
            close(m_nSocket);
        }
    }
    // A copy would close the same descriptor twice.
    CUdpTransport(const CUdpTransport&) = delete;
    CUdpTransport& operator=(const CUdpTransport&) = delete;

    int SendPacket(int, const void* pData, int nLength) override
    {
        const ssize_t n = SendTo(m_uPort, pData, nLength);
        return n > 0 ? static_cast<int>(n) : -1;
    }
    int SendRTCPPacket(int, const void* pData, int nLength) override
    {
        return SendTo(static_cast<uint16_t>(m_uPort + 1), pData, nLength) == nLength ? 0 : -1;
    }

private:
    // The socket is not connected, so each call names its destination and RTP and RTCP share one
    // source port.
    ssize_t SendTo(uint16_t uPort, const void* pData, int nLength)
    {
        sockaddr_in stTo = {};
        stTo.sin_family = AF_INET;
        stTo.sin_port = htons(uPort);
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(m_nSocket, pData, static_cast<size_t>(nLength), 0, reinterpret_cast<const sockaddr*>(&stTo),
                      sizeof(stTo));
    }

    int m_nSocket;
    uint16_t m_uPort;
};

// Every telephone-event callback, in order.
class CRecordingAudioFeedback : public DAVURtpAudioFeedback
{
public:
    // Fields the callback doesn't supply are fixed: a received event has length and volume 0, a
    // played one has bEnd false.
    struct SCall
    {
        bool bPlay;  // OnPlayTelephoneEvent, else OnReceivedTelephoneEvent
        int32_t nId;
        uint8_t uEvent;
        uint16_t uLengthMs;
        uint8_t uVolume;
        bool bEnd;
    };

    void OnReceivedTelephoneEvent(int32_t nId, uint8_t uEvent, bool bEndOfEvent) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.push_back({false, nId, uEvent, 0, 0, bEndOfEvent});
    }
    void OnPlayTelephoneEvent(int32_t nId, uint8_t uEvent, uint16_t uLengthMs, uint8_t uVolume) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.push_back({true, nId, uEvent, uLengthMs, uVolume, false});
    }

    // Returns a copy and keeps the list, so later calls include the earlier events again.
    std::vector<SCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecCalls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SCall> m_vecCalls;
};
}  // namespace test_support
