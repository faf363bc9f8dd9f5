// The sip and sips URI: optional user and password, host and port, URI parameters and URI
// headers, with the URI comparison rules of RFC 3261.
#pragma once

#include <stdint.h>

#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/IUri.h"

class CGenParamList;
class CHeaderList;

class CSipUri : public IUri
{
public:
    static const char* const szURISCHEME_SIP;
    static const char* const szURISCHEME_SIPS;

    enum ESecurityFlag
    {
        eUNSECURE = 0,  // sip
        eSECURE = 1     // sips
    };

    enum EParameterCreationBehavior
    {
        eDONT_CREATE_IF_NOT_FOUND = 0,
        eCREATE_IF_NOT_FOUND = 1
    };

    // A received message's are made in its header block.
    KV_SIP_BLOCK_ALLOCATED

    // Inline: every received address makes one.
    CSipUri()
        : m_tokUser(CToken::eCS_SIPURI_USER, ""),
          m_ptokPassword(nullptr),
          m_bSecure(false),
          m_pParamList(nullptr),
          m_pHeaderList(nullptr)
    {
    }
    CSipUri(const CSipUri& rOther);
    ~CSipUri() override;
    CSipUri& operator=(const CSipUri& rOther);

    // Reset, then the given parts.
    void Set(const CString& rstrHost, uint16_t uPort, const CString& rstrUser, ESecurityFlag eSecurity);
    // Null deletes the password; otherwise the password (created when missing) takes the text.
    void SetPassword(const char* pszPassword);
    // Take ownership of the new list (null allowed) and delete the old one.
    void SetParamList(CGenParamList* pList);
    void SetHeaderList(CHeaderList* pList);
    void SetSecureFlag(bool bSecure) { m_bSecure = bSecure; }

    // The value of the first parameter of that name (case ignored); the caller may change it.
    // With eCREATE_IF_NOT_FOUND a missing list or parameter is created with an empty value.
    CToken* GetParam(const char* pszName, EParameterCreationBehavior eBehavior);
    // eTLS for a sips URI, else the "transport" parameter's transport; 0 when none is named.
    ESipTransport GetParamTransport() const;

    const CHostPort& GetHostPort() const { return m_hostPort; }
    CHostPort& GetHostPort() { return m_hostPort; }
    // Unescaped; empty when the URI has no user part.
    const CToken& GetUser() const { return m_tokUser; }
    CToken& GetUser() { return m_tokUser; }
    // Null when the URI has no password part.
    const CToken* GetPassword() const { return m_ptokPassword; }
    bool IsSecure() const { return m_bSecure; }
    const CGenParamList* GetParamList() const { return m_pParamList; }
    CGenParamList* GetParamList() { return m_pParamList; }
    const CHeaderList* GetHeaderList() const { return m_pHeaderList; }
    CHeaderList* GetHeaderList() { return m_pHeaderList; }

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return m_bSecure ? szURISCHEME_SIPS : szURISCHEME_SIP; }
    EUriType GetUriType() const override { return m_bSecure ? eSIPS : eSIP; }
    bool IsEquivalent(const IUri& rOther) const override;
    // The cursor stands after the scheme and its colon.
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const override;

private:
    // The factory has a URI made and parsed here, which needs no reset first.
    friend class CUriFactory;

    // A new URI (sips when bSecure) parsed from the cursor, which stands after the scheme and its
    // colon; rpUri is set when it parses.
    static QvResult ParseNew(ESpecialCharactersAllowed eAllowed, bool bSecure, const char*& rpcPos, IUri*& rpUri);
    // Parse on a URI as Reset leaves it.
    QvResult ParseAfterReset(ESpecialCharactersAllowed eAllowed, const char*& rpcPos);
    QvResult ParseUserInfo(const char*& rpcPos);
    // The user part through the token parser, escapes and password included.
    QvResult ParseUserInfoEscaped(const char*& rpcPos);

    CHostPort m_hostPort;
    CToken m_tokUser;
    CToken* m_ptokPassword;
    bool m_bSecure;
    CGenParamList* m_pParamList;
    CHeaderList* m_pHeaderList;
};
