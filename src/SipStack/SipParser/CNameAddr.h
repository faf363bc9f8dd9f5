// The address value of From, To, Contact, Route and the other address headers: an optional
// display name and a URI, written with the URI in angle brackets or bare.
#pragma once

#include <stdint.h>

#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CToken.h"

class IUri;

class CNameAddr
{
public:
    // 0 requires the URI in "<" ">"; any other value also accepts a bare URI.
    enum EAngleBracket
    {
        eANGLE_BRACKETS_REQUIRED = 0,
        eANGLE_BRACKETS_OPTIONAL = 1
    };

    // Inline: every address header holds one.
    CNameAddr() : m_tokDisplayName(CToken::eCS_SIP_HEADER, ""), m_pUri(nullptr) {}
    CNameAddr(const CNameAddr& rOther);
    virtual ~CNameAddr();
    CNameAddr& operator=(const CNameAddr& rOther);
    // A copy of the URI, without display name (unless an im or pres URI brings one).
    CNameAddr& operator=(const IUri& rUri);

    // Takes ownership of the URI (null allowed).
    void SetUri(IUri* pUri, const CString& rstrDisplayName);
    void SetSipUri(const CString& rstrHost, uint16_t uPort, const CString& rstrUser, CSipUri::ESecurityFlag eSecurity,
                   const CString& rstrDisplayName);
    void Reset();

    // Equivalent URIs; display names are never compared. Without URI nothing is equal.
    bool operator==(const IUri* pUri) const;
    bool operator==(const CNameAddr& rOther) const;
    bool operator!=(const CNameAddr& rOther) const { return !(*this == rOther); }

    // The URI when it is a sip or sips URI, else null.
    CSipUri* InternalGetSipUri() const;
    // An im or pres URI's own display name becomes this one's when this one has none. Inline: a
    // name-addr with a display name or without URI has nothing to look at.
    void CopyInternalUriDisplayName()
    {
        if (m_tokDisplayName.GetSize() == 0 && m_pUri != nullptr)
        {
            CopyUriDisplayName();
        }
    }

    // Text that ends at pcEnd, which may hold NUL bytes in a quoted display name.
    QvResult Parse(const char*& rpcPos, const char* pcEnd, EAngleBracket eAngleBracket);
    // NUL-terminated text.
    QvResult Parse(const char*& rpcPos, EAngleBracket eAngleBracket);
    // Display name (as held) and one space when there is one, then the URI in "<" ">".
    void Serialize(CBlob& rBlob) const;

    // As written: a quoted display name keeps its quotes and escapes.
    const CToken& GetDisplayName() const { return m_tokDisplayName; }
    const IUri* GetUri() const { return m_pUri; }
    IUri* GetUri() { return m_pUri; }

private:
    void CopyUriDisplayName();
    QvResult ParseDisplayName(const char*& rpcPos, const char* pcEnd);

    CToken m_tokDisplayName;
    IUri* m_pUri;
};
