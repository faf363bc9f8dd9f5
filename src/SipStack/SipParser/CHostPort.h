// Host and optional port of a SIP URI, a Via sent-by or a mailbox domain: a host name, a dotted
// IPv4 address or a bracketed IPv6 reference.
#pragma once

#include <atomic>

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CStringHelper.h"

class CBlob;

class CHostPort
{
public:
    // The port value meaning that the SIP default port applies and no port is written.
    static const uint16_t ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT;
    // When true, the last label of a host name may begin with a digit (names such as
    // "host.123abc" that some servers use); false at load. Read on every parsing thread.
    static std::atomic<bool> ms_bAllowLastLabelAlphanumFirstCharacter;

    // Inline: every token-form header holds one, mostly left empty.
    CHostPort() : m_uPort(0) {}
    CHostPort(const CString& rstrHost, uint16_t uPort);
    CHostPort(const CHostPort& rOther);
    virtual ~CHostPort() = default;

    // Inline: a header's copy copies its host-port, mostly empty.
    CHostPort& operator=(const CHostPort& rOther)
    {
        m_strHost = rOther.m_strHost;
        m_uPort = rOther.m_uPort;
        return *this;
    }
    // The host becomes the text, the port 0.
    CHostPort& operator=(const CString& rstrHost);

    void SetHost(const CString& rstrHost) { m_strHost = rstrHost; }
    void SetPort(uint16_t uPort) { m_uPort = uPort; }
    const CString& GetHost() const { return m_strHost; }
    uint16_t GetPort() const { return m_uPort; }

    // Inline: every URI and Via parse starts with it.
    void Reset()
    {
        m_strHost = "";
        m_uPort = 0;
    }
    // Same port and hosts equal ignoring letter case.
    bool operator==(const CHostPort& rOther) const;
    bool operator!=(const CHostPort& rOther) const { return !(*this == rOther); }

    // The host as stored, then ":" and the port when it is not 0.
    void Serialize(CBlob& rBlob) const;
    // Either parses completely or fails with resFE_INVALID_ARGUMENT, empty and with the cursor
    // back at its start.
    QvResult Parse(CStringHelper::EAllowLws eAllowLws, const char*& rpcPos);

    bool IsIpv4Address() const { return IsIpv4Address(m_strHost); }
    bool IsIpv6Reference() const { return IsIpv6Reference(m_strHost); }
    bool IsHostName() const { return IsHostName(m_strHost); }

    static bool IsIpv4Address(const CString& rstrText);
    static bool IsIpv6Reference(const CString& rstrText);
    static bool IsHostName(const CString& rstrText);
    // Length of the colon-separated groups of hexadecimal digits at the position.
    static unsigned int GetHexSeqLength(const char* pcPos);
    // "[addr]" becomes "addr" in place; resFE_INVALID_ARGUMENT and no change otherwise.
    static QvResult Ipv6ReferenceToIpv6Address(CString& rstrText);

private:
    // A SIP URI's parse takes the host's in (CHostPortParse.h).
    friend class CSipUri;

    // Parse, inline where CHostPortParse.h is included.
    inline QvResult ParseHere(CStringHelper::EAllowLws eAllowLws, const char*& rpcPos);
    // A dotted IPv4 address of uLength bytes.
    static bool IsIpv4Text(const char* pcText, unsigned int uLength);

    CString m_strHost;
    uint16_t m_uPort;
};
