// Test support: a SIP peer on 127.0.0.1 that the test scripts message by message over UDP (a
// notifier answering SUBSCRIBEs and sending NOTIFYs, a sender of malformed requests). Messages
// are plain text; waits are in real time, so that the stack under test may run on a test clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support
{
class CSipUdpPeer
{
public:
    // What the peer keeps of a subscription it accepted, to send NOTIFYs in its dialog.
    struct SDialog
    {
        std::string m_strCallId;
        std::string m_strFrom;  // the peer's own address with its tag
        std::string m_strTo;    // the subscriber's From
        std::string m_strTarget;
        std::string m_strEvent;
        unsigned m_uCSeq = 1;
    };

    CSipUdpPeer()
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stAddress = Loopback(0);
        socklen_t uLength = sizeof(stAddress);
        if (m_nSocket >= 0 && bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0 &&
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), &uLength) == 0)
        {
            m_uPort = ntohs(stAddress.sin_port);
        }
    }
    ~CSipUdpPeer()
    {
        if (m_nSocket >= 0)
        {
            close(m_nSocket);
        }
    }
    CSipUdpPeer(const CSipUdpPeer&) = delete;
    CSipUdpPeer& operator=(const CSipUdpPeer&) = delete;

    uint16_t GetPort() const { return m_uPort; }
    // Where Send goes: the stack's listening port.
    void SetRemotePort(uint16_t uPort) { m_uRemotePort = uPort; }

    // The next message, "" when none came in time.
    std::string Receive(int nTimeoutMs = 15000)
    {
        pollfd stPoll = {m_nSocket, POLLIN, 0};
        if (poll(&stPoll, 1, nTimeoutMs) <= 0)
        {
            return std::string();
        }
        char acBuffer[65536];
        const ssize_t nSize = recv(m_nSocket, acBuffer, sizeof(acBuffer), 0);
        return nSize > 0 ? std::string(acBuffer, static_cast<size_t>(nSize)) : std::string();
    }

    // The next request of the method, "" when none came. Messages passed over are kept for the
    // next calls.
    std::string ReceiveRequest(const char* pszMethod, int nTimeoutMs = 15000)
    {
        const std::string strStart = std::string(pszMethod) + " ";
        return ReceiveMatching([&](const std::string& r) { return r.compare(0, strStart.size(), strStart) == 0; },
                               nTimeoutMs);
    }

    // The next response with this CSeq method, "" when none came.
    std::string ReceiveResponse(const char* pszMethod, int nTimeoutMs = 15000)
    {
        return ReceiveMatching(
            [&](const std::string& r) {
                return r.compare(0, 8, "SIP/2.0 ") == 0 && Header(r, "CSeq").find(pszMethod) != std::string::npos;
            },
            nTimeoutMs);
    }

    template <class F>
    std::string ReceiveMatching(F&& fnMatch, int nTimeoutMs)
    {
        for (auto it = m_vecKept.begin(); it != m_vecKept.end(); ++it)
        {
            if (fnMatch(*it))
            {
                const std::string strMessage = *it;
                m_vecKept.erase(it);
                return strMessage;
            }
        }
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            const int nLeft = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count());
            const std::string strMessage = Receive(nLeft > 0 ? nLeft : 1);
            if (fnMatch(strMessage))
            {
                return strMessage;
            }
            if (!strMessage.empty())
            {
                m_vecKept.push_back(strMessage);
            }
        }
        return std::string();
    }

    void Send(const std::string& rstrMessage) const
    {
        const sockaddr_in stAddress = Loopback(m_uRemotePort);
        sendto(m_nSocket, rstrMessage.data(), rstrMessage.size(), 0, reinterpret_cast<const sockaddr*>(&stAddress),
               sizeof(stAddress));
    }

    // The first value of a header (long name, or the compact one), "" when absent.
    static std::string Header(const std::string& rstrMessage, const char* pszName, const char* pszCompact = nullptr)
    {
        std::vector<std::string> vec = Headers(rstrMessage, pszName, pszCompact);
        return vec.empty() ? std::string() : vec.front();
    }
    static std::vector<std::string> Headers(const std::string& rstrMessage, const char* pszName,
                                            const char* pszCompact = nullptr)
    {
        std::vector<std::string> vecValues;
        size_t uPos = rstrMessage.find("\r\n");
        const size_t uEnd = rstrMessage.find("\r\n\r\n");
        while (uPos != std::string::npos && uPos < uEnd)
        {
            uPos += 2;
            const size_t uLineEnd = rstrMessage.find("\r\n", uPos);
            const std::string strLine = rstrMessage.substr(uPos, uLineEnd - uPos);
            const size_t uColon = strLine.find(':');
            if (uColon != std::string::npos)
            {
                std::string strName = strLine.substr(0, uColon);
                while (!strName.empty() && strName.back() == ' ')
                {
                    strName.pop_back();
                }
                if (strcasecmp(strName.c_str(), pszName) == 0 ||
                    (pszCompact != nullptr && strcasecmp(strName.c_str(), pszCompact) == 0))
                {
                    size_t uValue = uColon + 1;
                    while (uValue < strLine.size() && strLine[uValue] == ' ')
                    {
                        ++uValue;
                    }
                    vecValues.push_back(strLine.substr(uValue));
                }
            }
            uPos = uLineEnd;
        }
        return vecValues;
    }
    static int StatusCode(const std::string& rstrMessage)
    {
        return rstrMessage.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(rstrMessage.c_str() + 8) : 0;
    }
    static std::string ReasonPhrase(const std::string& rstrMessage)
    {
        const size_t uEnd = rstrMessage.find("\r\n");
        return rstrMessage.size() > 12 && uEnd != std::string::npos ? rstrMessage.substr(12, uEnd - 12) : std::string();
    }
    static std::string Body(const std::string& rstrMessage)
    {
        const size_t uEnd = rstrMessage.find("\r\n\r\n");
        return uEnd == std::string::npos ? std::string() : rstrMessage.substr(uEnd + 4);
    }
    // The text between the angle brackets, or the whole value up to its parameters.
    static std::string AddressOf(const std::string& rstrValue)
    {
        const size_t uOpen = rstrValue.find('<');
        const size_t uClose = rstrValue.find('>');
        if (uOpen != std::string::npos && uClose != std::string::npos && uClose > uOpen)
        {
            return rstrValue.substr(uOpen + 1, uClose - uOpen - 1);
        }
        return rstrValue.substr(0, rstrValue.find(';'));
    }

    // Answers a request: its Vias, From, To (with the tag when it has none), Call-ID and CSeq.
    void Reply(const std::string& rstrRequest, int nCode, const std::string& rstrReason,
               const std::string& rstrExtraHeaders = std::string(), const std::string& rstrToTag = "peer")
    {
        std::string strText = "SIP/2.0 " + std::to_string(nCode) + " " + rstrReason + "\r\n";
        for (const std::string& rstrVia : Headers(rstrRequest, "Via", "v"))
        {
            strText += "Via: " + rstrVia + "\r\n";
        }
        std::string strTo = Header(rstrRequest, "To", "t");
        if (strTo.find(";tag=") == std::string::npos && nCode > 100)
        {
            strTo += ";tag=" + rstrToTag;
        }
        strText += "From: " + Header(rstrRequest, "From", "f") + "\r\nTo: " + strTo +
                   "\r\nCall-ID: " + Header(rstrRequest, "Call-ID", "i") + "\r\nCSeq: " + Header(rstrRequest, "CSeq") +
                   "\r\n" + rstrExtraHeaders + "Content-Length: 0\r\n\r\n";
        Send(strText);
    }

    // Accepts a SUBSCRIBE with a 2xx and keeps what its NOTIFYs need.
    SDialog Accept(const std::string& rstrSubscribe, int nCode = 200, const std::string& rstrExpires = "3600",
                   const std::string& rstrToTag = "peer")
    {
        SDialog stDialog;
        stDialog.m_strCallId = Header(rstrSubscribe, "Call-ID", "i");
        stDialog.m_strTo = Header(rstrSubscribe, "From", "f");
        const std::string strTo = Header(rstrSubscribe, "To", "t");
        stDialog.m_strFrom = strTo.find(";tag=") == std::string::npos ? strTo + ";tag=" + rstrToTag : strTo;
        stDialog.m_strTarget = AddressOf(Header(rstrSubscribe, "Contact", "m"));
        stDialog.m_strEvent = Header(rstrSubscribe, "Event", "o");
        Reply(rstrSubscribe, nCode, nCode == 202 ? "Accepted" : "OK",
              "Expires: " + rstrExpires + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(m_uPort) + ">\r\n",
              rstrToTag);
        return stDialog;
    }

    // A NOTIFY in the dialog; the CSeq goes up with each.
    std::string Notify(SDialog& rstDialog, const std::string& rstrState,
                       const std::string& rstrContentType = std::string(), const std::string& rstrBody = std::string(),
                       const std::string& rstrExtraHeaders = std::string())
    {
        std::string strText =
            "NOTIFY " + rstDialog.m_strTarget + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_uPort) +
            ";branch=z9hG4bK-peer" + std::to_string(++m_uBranch) +
            "\r\nMax-Forwards: 70\r\nFrom: " + rstDialog.m_strFrom + "\r\nTo: " + rstDialog.m_strTo +
            "\r\nCall-ID: " + rstDialog.m_strCallId + "\r\nCSeq: " + std::to_string(++rstDialog.m_uCSeq) +
            " NOTIFY\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(m_uPort) +
            ">\r\nEvent: " + rstDialog.m_strEvent + "\r\nSubscription-State: " + rstrState + "\r\n" + rstrExtraHeaders;
        if (!rstrContentType.empty())
        {
            strText += "Content-Type: " + rstrContentType + "\r\n";
        }
        strText += "Content-Length: " + std::to_string(rstrBody.size()) + "\r\n\r\n" + rstrBody;
        Send(strText);
        return strText;
    }

private:
    static sockaddr_in Loopback(uint16_t uPort)
    {
        sockaddr_in stAddress = {};
        stAddress.sin_family = AF_INET;
        stAddress.sin_port = htons(uPort);
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return stAddress;
    }

    int m_nSocket = -1;
    uint16_t m_uPort = 0;
    uint16_t m_uRemotePort = 0;
    unsigned m_uBranch = 0;
    std::vector<std::string> m_vecKept;
};
}  // namespace test_support
