#include "SipStack/SipParser/CSipUri.h"

#include <new>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHostPortParse.h"
#include "SipStack/SipParser/CUriHeaderPart.h"
#include "SipStack/SipParser/SipParserResult.h"

const char* const CSipUri::szURISCHEME_SIP = "sip";
const char* const CSipUri::szURISCHEME_SIPS = "sips";

CSipUri::CSipUri(const CSipUri& rOther) : CSipUri()
{
    *this = rOther;
}

CSipUri::~CSipUri()
{
    // The members go with their own destructors: only what is pointed at is deleted here, and
    // most received URIs point at nothing but their parameters.
    if (m_ptokPassword != nullptr)
    {
        delete m_ptokPassword;
    }
    if (m_pParamList != nullptr)
    {
        delete m_pParamList;
    }
    if (m_pHeaderList != nullptr)
    {
        CUriHeaderPart::Delete(m_pHeaderList);
    }
}

CSipUri& CSipUri::operator=(const CSipUri& rOther)
{
    if (this == &rOther)
    {
        return *this;
    }
    Reset();
    m_hostPort = rOther.m_hostPort;
    m_tokUser = static_cast<const CString&>(rOther.m_tokUser);
    if (rOther.m_ptokPassword != nullptr)
    {
        m_ptokPassword = new (std::nothrow) CToken(*rOther.m_ptokPassword);
    }
    m_bSecure = rOther.m_bSecure;
    if (rOther.m_pParamList != nullptr)
    {
        m_pParamList = new (std::nothrow) CGenParamList(*rOther.m_pParamList);
    }
    m_pHeaderList = CUriHeaderPart::Copy(rOther.m_pHeaderList);
    return *this;
}

void CSipUri::Set(const CString& rstrHost, uint16_t uPort, const CString& rstrUser, ESecurityFlag eSecurity)
{
    Reset();
    m_hostPort.SetHost(rstrHost);
    m_hostPort.SetPort(uPort);
    m_tokUser = rstrUser;
    if (eSecurity == eSECURE)
    {
        m_bSecure = true;
    }
}

void CSipUri::SetPassword(const char* pszPassword)
{
    if (pszPassword == nullptr)
    {
        delete m_ptokPassword;
        m_ptokPassword = nullptr;
        return;
    }
    if (m_ptokPassword == nullptr)
    {
        m_ptokPassword = new (std::nothrow) CToken(CToken::eCS_SIPURI_PASSWORD, "");
        if (m_ptokPassword == nullptr)
        {
            return;
        }
    }
    *m_ptokPassword = pszPassword;
}

void CSipUri::SetParamList(CGenParamList* pList)
{
    if (pList != m_pParamList)
    {
        delete m_pParamList;
        m_pParamList = pList;
    }
}

void CSipUri::SetHeaderList(CHeaderList* pList)
{
    if (pList != m_pHeaderList)
    {
        CUriHeaderPart::Delete(m_pHeaderList);
        m_pHeaderList = pList;
    }
}

CToken* CSipUri::GetParam(const char* pszName, EParameterCreationBehavior eBehavior)
{
    if (pszName == nullptr)
    {
        return nullptr;
    }
    if (m_pParamList != nullptr)
    {
        CGenericParam* pParam = m_pParamList->InternalGetAt(m_pParamList->FindIndex(pszName));
        if (pParam != nullptr)
        {
            return &pParam->GetValue();
        }
    }
    if (eBehavior != eCREATE_IF_NOT_FOUND)
    {
        return nullptr;
    }
    if (m_pParamList == nullptr)
    {
        m_pParamList = new (std::nothrow) CGenParamList();
        if (m_pParamList == nullptr)
        {
            return nullptr;
        }
    }
    const unsigned int uIndex = m_pParamList->GetSize();
    m_pParamList->Append(new (std::nothrow) CGenericParam(CGenericParam::eCS_SIPURI_PARAM, pszName, ""));
    CGenericParam* pParam = m_pParamList->InternalGetAt(uIndex);
    return pParam != nullptr ? &pParam->GetValue() : nullptr;
}

ESipTransport CSipUri::GetParamTransport() const
{
    if (m_bSecure)
    {
        return eTLS;
    }
    if (m_pParamList == nullptr)
    {
        return static_cast<ESipTransport>(0);
    }
    const CGenericParam* pParam = m_pParamList->InternalGetAt(m_pParamList->FindIndex("transport"));
    if (pParam == nullptr)
    {
        return static_cast<ESipTransport>(0);
    }
    return CSipTransportTools::ConvertTransportId(pParam->GetValue());
}

IUri* CSipUri::GenerateCopy() const
{
    return new (std::nothrow) CSipUri(*this);
}

bool CSipUri::IsEquivalent(const IUri& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    if (rOther.GetUriType() != GetUriType())
    {
        return false;
    }
    const CSipUri& rSip = static_cast<const CSipUri&>(rOther);
    if (!(m_hostPort == rSip.m_hostPort) || !(m_tokUser == rSip.m_tokUser))
    {
        return false;
    }
    if ((m_ptokPassword == nullptr) != (rSip.m_ptokPassword == nullptr))
    {
        return false;
    }
    if (m_ptokPassword != nullptr && !(*m_ptokPassword == *rSip.m_ptokPassword))
    {
        return false;
    }
    // An absent list counts as an empty one.
    const CGenParamList emptyList;
    const CGenParamList& rParams = m_pParamList != nullptr ? *m_pParamList : emptyList;
    const CGenParamList& rOtherParams = rSip.m_pParamList != nullptr ? *rSip.m_pParamList : emptyList;
    if (!(rParams == rOtherParams))
    {
        return false;
    }
    return CUriHeaderPart::IsEquivalent(m_pHeaderList, rSip.m_pHeaderList);
}

QvResult CSipUri::ParseUserInfoEscaped(const char*& rpcPos)
{
    const char* const pcStart = rpcPos;
    // The user set holds ";", "?", "=" and more, so this read may run over the host and the
    // parameters; only a following at sign makes it a user part.
    if (m_tokUser.Parse(rpcPos) == resS_SIPPARSER_DATA_FOLLOWS)
    {
        if (*rpcPos == ':')
        {
            ++rpcPos;
            m_ptokPassword = new (std::nothrow) CToken(CToken::eCS_SIPURI_PASSWORD, "");
            if (m_ptokPassword == nullptr)
            {
                return resFE_OUT_OF_MEMORY;
            }
            // An empty password is allowed.
            m_ptokPassword->Parse(rpcPos);
        }
        if (*rpcPos == '@')
        {
            ++rpcPos;
            return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
    }
    rpcPos = pcStart;
    m_tokUser = "";
    delete m_ptokPassword;
    m_ptokPassword = nullptr;
    return resSW_SIPPARSER_NO_USER_INFO;
}

inline QvResult CSipUri::ParseUserInfo(const char*& rpcPos)
{
    // The user (and password) are measured where they stand and copied only once an at sign
    // shows they are one: a URI without user part copies nothing here.
    const bool* const pabUser = CToken::ms_astTokenData[CToken::eCS_SIPURI_USER].pabCharSet;
    const bool* const pabPassword = CToken::ms_astTokenData[CToken::eCS_SIPURI_PASSWORD].pabCharSet;
    if (pabUser[static_cast<unsigned char>('%')] || pabPassword[static_cast<unsigned char>('%')])
    {
        return ParseUserInfoEscaped(rpcPos);
    }
    const char* const pcStart = rpcPos;
    const char* pcUserEnd = CStringHelper::SkipPassing(pcStart, [pabUser](unsigned char uc) { return pabUser[uc]; });
    // The stop byte is read again below rather than carried out of the scan, which would cost
    // a register copy for every byte scanned.
    asm("" : "+r"(pcUserEnd));
    const char* pcAt = pcUserEnd;
    if (*pcUserEnd == ':')
    {
        pcAt = CStringHelper::SkipPassing(pcUserEnd + 1, [pabPassword](unsigned char uc) { return pabPassword[uc]; });
    }
    if (*pcAt == '%')
    {
        // An escape decodes through the token parser.
        return ParseUserInfoEscaped(rpcPos);
    }
    if (*pcAt != '@' || pcUserEnd == pcStart)
    {
        return resSW_SIPPARSER_NO_USER_INFO;
    }
    // The user is empty, as Reset leaves it: no text of its own can overlap the parsed one.
    if (QV_FAILED(m_tokUser.Assign(pcStart, static_cast<unsigned int>(pcUserEnd - pcStart))))
    {
        m_tokUser = "";
        return resSW_SIPPARSER_NO_USER_INFO;
    }
    if (pcAt != pcUserEnd)
    {
        m_ptokPassword = new (std::nothrow) CToken(CToken::eCS_SIPURI_PASSWORD, "");
        if (m_ptokPassword == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        // An empty password is allowed; one too long for a string makes no user part.
        if (QV_FAILED(m_ptokPassword->Assign(pcUserEnd + 1, static_cast<unsigned int>(pcAt - pcUserEnd - 1))))
        {
            m_tokUser = "";
            delete m_ptokPassword;
            m_ptokPassword = nullptr;
            return resSW_SIPPARSER_NO_USER_INFO;
        }
    }
    rpcPos = pcAt + 1;
    return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}

// Inline: in the parse of a new URI and in Parse.
[[gnu::always_inline]] inline QvResult CSipUri::ParseAfterReset(ESpecialCharactersAllowed eAllowed, const char*& rpcPos)
{
    QvResult res = ParseUserInfo(rpcPos);
    if (res == resS_OK || QV_FAILED(res))
    {
        // The text ended right after the at sign (a user without host), or no memory was left
        // for the password: the host is not looked for in the user part's text.
        return res;
    }
    res = m_hostPort.ParseHere(CStringHelper::eLWS_NOT_ALLOWED, rpcPos);
    if (res != resS_SIPPARSER_DATA_FOLLOWS || eAllowed != eSPECIAL_CHARACTERS_ALLOWED)
    {
        // A bare SIP URI ends after its host-port: ";" and "?" belong to the header.
        return res;
    }
    if (*rpcPos == ';')
    {
        // In the block a message's parse makes its objects in, as this URI (heap otherwise).
        m_pParamList = new (CSipHeaderBlock::ObjectsForThread()) CGenParamList();
        if (m_pParamList == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        // Its parameters go where the list itself lives, whose block it holds.
        m_pParamList->SetParamBlock(CSipHeaderBlock::BlockOf(m_pParamList));
        // URI parameters hold no quoted text: nothing is read up to an end, so none is measured.
        res =
            m_pParamList->Parse(CGenericParam::eCS_SIPURI_PARAM, rpcPos, rpcPos, CGenParamList::eSEPARATOR_FIRST, ';');
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    if (res == resS_SIPPARSER_DATA_FOLLOWS && *rpcPos == '?')
    {
        ++rpcPos;
        res = CUriHeaderPart::Parse(rpcPos, m_pHeaderList, false);
    }
    return res;
}

QvResult CSipUri::Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos)
{
    // Not through the table: this class's own reset, which is inlined.
    CSipUri::Reset();
    return ParseAfterReset(eAllowed, rpcPos);
}

QvResult CSipUri::ParseNew(ESpecialCharactersAllowed eAllowed, bool bSecure, const char*& rpcPos, IUri*& rpUri)
{
    CSipUri* const pSipUri = new (std::nothrow) CSipUri();
    if (pSipUri == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const QvResult res = pSipUri->ParseAfterReset(eAllowed, rpcPos);
    if (QV_FAILED(res))
    {
        delete pSipUri;
        return res;
    }
    pSipUri->m_bSecure = bSecure;
    rpUri = pSipUri;
    return res;
}

void CSipUri::Reset()
{
    m_hostPort.Reset();
    m_tokUser = "";
    delete m_ptokPassword;
    m_ptokPassword = nullptr;
    m_bSecure = false;
    delete m_pParamList;
    m_pParamList = nullptr;
    if (m_pHeaderList != nullptr)
    {
        CUriHeaderPart::Delete(m_pHeaderList);
        m_pHeaderList = nullptr;
    }
}

void CSipUri::Serialize(CBlob& rBlob) const
{
    const char* pszScheme = GetScheme();
    CStringHelper::AppendText(rBlob, pszScheme, m_bSecure ? 4 : 3);
    CStringHelper::AppendText(rBlob, ":", 1);
    if (m_tokUser.GetSize() != 0)
    {
        m_tokUser.Serialize(rBlob);
        if (m_ptokPassword != nullptr)
        {
            CStringHelper::AppendText(rBlob, ":", 1);
            m_ptokPassword->Serialize(rBlob);
        }
        CStringHelper::AppendText(rBlob, "@", 1);
    }
    m_hostPort.Serialize(rBlob);
    if (m_pParamList != nullptr && !m_pParamList->IsEmpty())
    {
        CStringHelper::AppendText(rBlob, ";", 1);
        m_pParamList->Serialize(rBlob, ';');
    }
    CUriHeaderPart::Serialize(m_pHeaderList, rBlob);
}
