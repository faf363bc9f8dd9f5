// An e-mail style address: optional display name, local part, at sign, domain and optional URI
// headers. Alone it is the value of a mailbox header (a message identifier such as a Content-ID);
// it is also the base of the im and pres URIs.
#pragma once

#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/IUri.h"

class CHeaderList;

class CMailboxUri : public IUri
{
public:
    // A plain mailbox writes its display name and angle brackets; im and pres URIs do not.
    CMailboxUri();
    explicit CMailboxUri(bool bAngleBrackets);
    CMailboxUri(const CMailboxUri& rOther);
    ~CMailboxUri() override;
    CMailboxUri& operator=(const CMailboxUri& rOther);

    // Null when there is none.
    const CString* GetDisplayName() const { return m_pstrDisplayName; }
    const CString& GetLocalPart() const { return m_strLocalPart; }
    const CHostPort& GetDomain() const { return m_domain; }
    const CHeaderList* GetHeaderList() const { return m_pHeaderList; }

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return nullptr; }
    EUriType GetUriType() const override { return eMAILBOX; }
    bool IsEquivalent(const IUri& rOther) const override;
    // With option 1 a header part may follow the address.
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const override;

protected:
    // The im and pres form: the mailbox parse, then a local part and a host are required and
    // the port is dropped (such an address has none).
    QvResult ParseSchemeAddress(ESpecialCharactersAllowed eAllowed, const char*& rpcPos);
    // The scheme, ":" and the mailbox form.
    void SerializeWithScheme(CBlob& rBlob) const;

private:
    QvResult ParseDisplayName(const char*& rpcPos);
    QvResult ParseAddrSpec(const char*& rpcPos);
    QvResult ParseHeaders(const char*& rpcPos);

    CString* m_pstrDisplayName;
    CString m_strLocalPart;
    CHostPort m_domain;
    CHeaderList* m_pHeaderList;
    bool m_bAngleBrackets;
};
