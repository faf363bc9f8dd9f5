#include "SipStack/SipParser/CReginfo.h"

#include <new>
#include <string.h>

#include "Framework/ECom/EComShared.h"
#include "Framework/Xml/IXmlParser.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"

namespace
{
const char* const s_pszNS_REGINFO = "urn:ietf:params:xml:ns:reginfo";
const char* const s_pszNS_GRUUINFO = "urn:ietf:params:xml:ns:gruuinfo";

bool IsSame(const char* pszA, const char* pszB)
{
    return pszA != nullptr && pszB != nullptr && CString(pszA).CaseInsCmp(pszB) == 0;
}

bool IsOneOf(const char* pszValue, const char* const* apszAllowed, unsigned int uCount)
{
    for (unsigned int i = 0; i < uCount; ++i)
    {
        if (IsSame(pszValue, apszAllowed[i]))
        {
            return true;
        }
    }
    return false;
}

// An unsigned decimal number that uses the whole text.
bool ReadNumber(const char* pszValue, unsigned int& ruValue)
{
    return QV_SUCCEEDED(CToken(CToken::eCS_SIP_HEADER, pszValue).GetUint32(ruValue));
}

// A URI that uses the whole text (special characters allowed); null when it does not parse.
IUri* ReadUri(const char* pszValue)
{
    IUri* pUri = nullptr;
    const char* pc = pszValue;
    if (QV_FAILED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)))
    {
        return nullptr;
    }
    return pUri;
}

// Visits the unqualified attributes (name, value).
template <class F>
void ForEachAttribute(const char** ppszAttributes, F fnVisit)
{
    for (const char** pp = ppszAttributes; pp != nullptr && pp[1] != nullptr; pp += 3)
    {
        if (pp[0] == nullptr)
        {
            fnVisit(pp[1], pp[2] != nullptr ? pp[2] : "");
        }
    }
}

// Tabs first, then blanks, at both ends.
void TrimText(CString& rstrText)
{
    rstrText.TrimLeftSide('\t');
    rstrText.TrimRightSide('\t');
    rstrText.TrimLeftSide(' ');
    rstrText.TrimRightSide(' ');
}
}  // namespace

// ---- Records ----

CReginfo::SContact::SContact()
    : m_uDurationRegistered(uABSENT),
      m_uExpires(uABSENT),
      m_uRetryAfter(uABSENT),
      m_uCSeq(uABSENT),
      m_pTempGruu(nullptr),
      m_pPubGruu(nullptr)
{
}

CReginfo::SContact::~SContact()
{
    delete m_pTempGruu;
    delete m_pPubGruu;
}

bool CReginfo::SContact::IsValid() const
{
    if (m_strState.IsEmpty() || m_strEvent.IsEmpty() || m_strId.IsEmpty() || m_address.GetUri() == nullptr)
    {
        return false;
    }
    if (m_strEvent == "shortened" && m_uExpires == uABSENT)
    {
        return false;
    }
    return !(m_strEvent == "probation" && m_uRetryAfter == uABSENT);
}

CReginfo::SRegistration::SRegistration() : m_pAor(nullptr)
{
}

CReginfo::SRegistration::~SRegistration()
{
    delete m_pAor;
    for (unsigned int i = 0; i < m_vecpContacts.GetSize(); ++i)
    {
        delete *m_vecpContacts.GetAt(i);
    }
}

bool CReginfo::SRegistration::IsValid() const
{
    if (m_pAor == nullptr || m_strId.IsEmpty() || m_strState.IsEmpty() || m_vecpContacts.IsEmpty())
    {
        return false;
    }
    for (unsigned int i = 0; i < m_vecpContacts.GetSize(); ++i)
    {
        if (!(*m_vecpContacts.GetAt(i))->IsValid())
        {
            return false;
        }
    }
    return true;
}

// ---- Document ----

CReginfo::CReginfo()
    : m_uVersion(0), m_uFlags(0), m_spXmlParser(CreateShared<IXmlParser>(CLSID_CXmlParser, IID_IXmlParser))
{
}

CReginfo::~CReginfo()
{
    DeleteRegistrations();
}

void CReginfo::DeleteRegistrations()
{
    for (unsigned int i = 0; i < m_vecpRegistrations.GetSize(); ++i)
    {
        delete *m_vecpRegistrations.GetAt(i);
    }
    m_vecpRegistrations.EraseAll();
}

void CReginfo::Reset()
{
    m_uVersion = 0;
    m_strState = "";
    m_uFlags = 0;
    m_strText = "";
    DeleteRegistrations();
    if (m_spXmlParser != nullptr)
    {
        m_spXmlParser->Reset();
    }
}

QvResult CReginfo::Parse(unsigned int uSize, const unsigned char* puData)
{
    Reset();
    if (puData == nullptr || uSize == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spXmlParser == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_spXmlParser->Parse(this, puData, uSize);
    if (QV_FAILED(res))
    {
        return res;
    }
    return (m_uFlags & uFLAG_ERROR) != 0 || m_strState.IsEmpty() ? resFE_FAIL : resS_OK;
}

CReginfo::SRegistration* CReginfo::GetRegistration(unsigned int uIndex) const
{
    SRegistration* const* pp = m_vecpRegistrations.GetAt(uIndex);
    return pp != nullptr ? *pp : nullptr;
}

CReginfo::SRegistration* CReginfo::GetCurrentRegistration() const
{
    if ((m_uFlags & eREGISTRATION) == 0 || m_vecpRegistrations.IsEmpty())
    {
        return nullptr;
    }
    return GetRegistration(m_vecpRegistrations.GetSize() - 1);
}

CReginfo::SContact* CReginfo::GetCurrentContact() const
{
    SRegistration* pRegistration = GetCurrentRegistration();
    if ((m_uFlags & eCONTACT) == 0 || pRegistration == nullptr || pRegistration->m_vecpContacts.IsEmpty())
    {
        return nullptr;
    }
    return *pRegistration->m_vecpContacts.GetAt(pRegistration->m_vecpContacts.GetSize() - 1);
}

// ---- Events ----

CReginfo::EElement CReginfo::IdentifyElement(const char* pszNamespaceUri, const char* pszName)
{
    if (IsSame(pszNamespaceUri, s_pszNS_REGINFO))
    {
        const struct
        {
            const char* pszName;
            EElement eElement;
        } astElements[] = {{"reginfo", eREGINFO},
                           {"registration", eREGISTRATION},
                           {"contact", eCONTACT},
                           {"uri", eURI},
                           {"unknown-param", eUNKNOWN_PARAM}};
        for (const auto& rst : astElements)
        {
            if (IsSame(pszName, rst.pszName))
            {
                return rst.eElement;
            }
        }
    }
    else if (IsSame(pszNamespaceUri, s_pszNS_GRUUINFO))
    {
        if (IsSame(pszName, "pub-gruu"))
        {
            return ePUB_GRUU;
        }
        if (IsSame(pszName, "temp-gruu"))
        {
            return eTEMP_GRUU;
        }
    }
    return eOTHER;
}

bool CReginfo::IsDirectlyInside(uint16_t uParentFlags) const
{
    return (m_uFlags & ~uFLAG_ERROR) == uParentFlags;
}

void CReginfo::EvStartElement(const char* pszNamespaceUri, const char* pszName, const char** ppszAttributes,
                              const char**)
{
    if ((m_uFlags & uFLAG_ERROR) != 0)
    {
        return;
    }
    const EElement eElement = IdentifyElement(pszNamespaceUri, pszName);
    switch (eElement)
    {
    case eREGINFO:
        if (m_uFlags != 0)
        {
            SetError();
            return;
        }
        ParseReginfoElement(ppszAttributes);
        break;
    case eREGISTRATION:
        if (!IsDirectlyInside(eREGINFO))
        {
            SetError();
            return;
        }
        ParseRegistrationElement(ppszAttributes);
        break;
    case eCONTACT:
        if (!IsDirectlyInside(eREGINFO | eREGISTRATION))
        {
            SetError();
            return;
        }
        ParseContactElement(ppszAttributes);
        break;
    case eURI:
        if (!IsDirectlyInside(eREGINFO | eREGISTRATION | eCONTACT) ||
            GetCurrentContact()->m_address.GetUri() != nullptr)
        {
            SetError();
            return;
        }
        break;
    case eUNKNOWN_PARAM:
        if (!IsDirectlyInside(eREGINFO | eREGISTRATION | eCONTACT))
        {
            SetError();
            return;
        }
        ParseUnknownParamElement(ppszAttributes);
        break;
    case ePUB_GRUU:
    case eTEMP_GRUU:
    {
        if (!IsDirectlyInside(eREGINFO | eREGISTRATION | eCONTACT))
        {
            SetError();
            return;
        }
        const SContact* pContact = GetCurrentContact();
        const IUri* pExisting = eElement == ePUB_GRUU ? pContact->m_pPubGruu : pContact->m_pTempGruu;
        if (pContact->m_strInstance.IsEmpty() || pExisting != nullptr)
        {
            SetError();
            return;
        }
        ParseGruuElement(eElement, ppszAttributes);
        break;
    }
    case eOTHER: return;
    }
    if ((m_uFlags & uFLAG_ERROR) == 0)
    {
        m_uFlags |= eElement;
        m_strText = "";
    }
}

void CReginfo::ParseReginfoElement(const char** ppszAttributes)
{
    bool bVersion = false;
    ForEachAttribute(ppszAttributes, [&](const char* pszName, const char* pszValue) {
        const bool bListed = IsSame(pszName, "version") || IsSame(pszName, "state");
        if (bListed && *pszValue == '\0')
        {
            SetError();
        }
        else if (IsSame(pszName, "version"))
        {
            bVersion = ReadNumber(pszValue, m_uVersion);
            if (!bVersion)
            {
                SetError();
            }
        }
        else if (IsSame(pszName, "state"))
        {
            static const char* const s_aszStates[] = {"full", "partial"};
            if (IsOneOf(pszValue, s_aszStates, 2))
            {
                m_strState = pszValue;
            }
            else
            {
                SetError();
            }
        }
    });
    if (!bVersion || m_strState.IsEmpty())
    {
        SetError();
    }
}

void CReginfo::ParseRegistrationElement(const char** ppszAttributes)
{
    SRegistration* pRegistration = new (std::nothrow) SRegistration();
    if (pRegistration == nullptr || QV_FAILED(m_vecpRegistrations.Append(pRegistration)))
    {
        delete pRegistration;
        SetError();
        return;
    }
    ForEachAttribute(ppszAttributes, [&](const char* pszName, const char* pszValue) {
        const bool bListed = IsSame(pszName, "aor") || IsSame(pszName, "id") || IsSame(pszName, "state");
        if (bListed && *pszValue == '\0')
        {
            SetError();
        }
        else if (IsSame(pszName, "aor"))
        {
            delete pRegistration->m_pAor;
            pRegistration->m_pAor = ReadUri(pszValue);
            if (pRegistration->m_pAor == nullptr)
            {
                SetError();
            }
        }
        else if (IsSame(pszName, "id"))
        {
            pRegistration->m_strId = pszValue;
        }
        else if (IsSame(pszName, "state"))
        {
            static const char* const s_aszStates[] = {"init", "active", "terminated"};
            if (IsOneOf(pszValue, s_aszStates, 3))
            {
                pRegistration->m_strState = pszValue;
            }
            else
            {
                SetError();
            }
        }
    });
}

void CReginfo::ParseContactElement(const char** ppszAttributes)
{
    SRegistration* pRegistration = GetCurrentRegistration();
    SContact* pContact = new (std::nothrow) SContact();
    if (pContact == nullptr || QV_FAILED(pRegistration->m_vecpContacts.Append(pContact)))
    {
        delete pContact;
        SetError();
        return;
    }
    static const char* const s_aszStates[] = {"active", "terminated"};
    static const char* const s_aszEvents[] = {"registered",  "created",   "refreshed",    "shortened", "expired",
                                              "deactivated", "probation", "unregistered", "rejected"};
    const struct
    {
        const char* pszName;
        unsigned int* puValue;
    } astNumbers[] = {{"duration-registered", &pContact->m_uDurationRegistered},
                      {"expires", &pContact->m_uExpires},
                      {"retry-after", &pContact->m_uRetryAfter},
                      {"cseq", &pContact->m_uCSeq}};
    const struct
    {
        const char* pszName;
        CString* pstrValue;
    } astTexts[] = {{"id", &pContact->m_strId}, {"q", &pContact->m_strQ}, {"callid", &pContact->m_strCallId}};

    ForEachAttribute(ppszAttributes, [&](const char* pszName, const char* pszValue) {
        if (IsSame(pszName, "state"))
        {
            if (IsOneOf(pszValue, s_aszStates, 2))
            {
                pContact->m_strState = pszValue;
            }
            else
            {
                SetError();
            }
            return;
        }
        if (IsSame(pszName, "event"))
        {
            if (IsOneOf(pszValue, s_aszEvents, 9))
            {
                pContact->m_strEvent = pszValue;
            }
            else
            {
                SetError();
            }
            return;
        }
        if (IsSame(pszName, "display-name"))
        {
            if (*pszValue == '\0')
            {
                SetError();
            }
            pContact->m_address.SetUri(nullptr, CString(pszValue));
            return;
        }
        for (const auto& rst : astNumbers)
        {
            if (IsSame(pszName, rst.pszName) && !ReadNumber(pszValue, *rst.puValue))
            {
                SetError();
            }
        }
        for (const auto& rst : astTexts)
        {
            if (IsSame(pszName, rst.pszName))
            {
                if (*pszValue == '\0')
                {
                    SetError();
                }
                *rst.pstrValue = pszValue;
            }
        }
    });
}

void CReginfo::ParseUnknownParamElement(const char** ppszAttributes)
{
    SContact* pContact = GetCurrentContact();
    CString strName;
    ForEachAttribute(ppszAttributes, [&](const char* pszName, const char* pszValue) {
        if (IsSame(pszName, "name"))
        {
            strName = pszValue;
        }
    });
    if (strName.IsEmpty())
    {
        SetError();
        return;
    }
    if (strName.CaseInsCmp("+sip.instance") == 0)
    {
        m_uFlags |= uFLAG_INSTANCE;
        return;
    }
    pContact->m_unknownParams.Append(new (std::nothrow)
                                         CGenericParam(CGenericParam::eCS_SIP_HEADER, strName, CString()));
}

void CReginfo::ParseGruuElement(EElement eElement, const char** ppszAttributes)
{
    // The GRUU is the element's "uri" attribute; older documents carry it as the element's text,
    // which is read at the element's end when there is no attribute.
    SContact* pContact = GetCurrentContact();
    IUri*& rpGruu = eElement == ePUB_GRUU ? pContact->m_pPubGruu : pContact->m_pTempGruu;
    ForEachAttribute(ppszAttributes, [&](const char* pszName, const char* pszValue) {
        if (IsSame(pszName, "uri") && rpGruu == nullptr)
        {
            rpGruu = ReadUri(pszValue);
            if (rpGruu == nullptr)
            {
                SetError();
            }
        }
    });
}

void CReginfo::EvCharacterData(const char* pszText, unsigned int uLength)
{
    // Line ends arrive as pieces of their own: they are layout, not content.
    if ((m_uFlags & uFLAG_ERROR) != 0 || uLength == 0 || pszText[0] == '\n' ||
        (m_uFlags & (eURI | eUNKNOWN_PARAM | ePUB_GRUU | eTEMP_GRUU)) == 0)
    {
        return;
    }
    if (QV_FAILED(CStringHelper::AppendText(m_strText, pszText, uLength)))
    {
        SetError();
    }
}

void CReginfo::EndTextElement(EElement eElement)
{
    TrimText(m_strText);
    SContact* pContact = GetCurrentContact();
    switch (eElement)
    {
    case eURI:
    case ePUB_GRUU:
    case eTEMP_GRUU:
    {
        IUri** ppTarget =
            eElement == ePUB_GRUU ? &pContact->m_pPubGruu : (eElement == eTEMP_GRUU ? &pContact->m_pTempGruu : nullptr);
        const bool bTaken = eElement == eURI ? pContact->m_address.GetUri() != nullptr : *ppTarget != nullptr;
        if (m_strText.IsEmpty() || bTaken)
        {
            break;
        }
        IUri* pUri = ReadUri(m_strText.CStr());
        if (pUri == nullptr)
        {
            SetError();
        }
        else if (eElement == eURI)
        {
            pContact->m_address.SetUri(pUri, pContact->m_address.GetDisplayName());
        }
        else
        {
            *ppTarget = pUri;
        }
        break;
    }
    case eUNKNOWN_PARAM:
        if ((m_uFlags & uFLAG_INSTANCE) != 0)
        {
            if (m_strText.IsEmpty())
            {
                SetError();
            }
            pContact->m_strInstance = pContact->m_strInstance + m_strText;
        }
        else if (!m_strText.IsEmpty() && !pContact->m_unknownParams.IsEmpty())
        {
            CToken& rValue =
                pContact->m_unknownParams.InternalGetAt(pContact->m_unknownParams.GetSize() - 1)->GetValue();
            rValue = rValue + m_strText;
        }
        break;
    default: break;
    }
    m_strText = "";
}

void CReginfo::EvEndElement(const char* pszNamespaceUri, const char* pszName)
{
    if ((m_uFlags & uFLAG_ERROR) != 0)
    {
        return;
    }
    const EElement eElement = IdentifyElement(pszNamespaceUri, pszName);
    if (eElement == eOTHER)
    {
        return;
    }
    // The element must be open and be the innermost open one.
    const uint16_t uDeeper = static_cast<uint16_t>(~((eElement << 1) - 1) & ~uFLAG_INSTANCE & 0x1FF);
    const uint16_t uChildren = eElement <= eCONTACT ? uDeeper : 0;
    if ((m_uFlags & eElement) == 0 || (m_uFlags & uChildren) != 0)
    {
        SetError();
        return;
    }
    switch (eElement)
    {
    case eREGISTRATION:
        if (!GetCurrentRegistration()->IsValid())
        {
            SetError();
        }
        break;
    case eCONTACT:
        if (!GetCurrentContact()->IsValid())
        {
            SetError();
        }
        break;
    case eURI:
    case eUNKNOWN_PARAM:
    case ePUB_GRUU:
    case eTEMP_GRUU: EndTextElement(eElement); break;
    default: break;
    }
    m_uFlags &= static_cast<uint16_t>(~eElement);
    if (eElement == eUNKNOWN_PARAM)
    {
        m_uFlags &= static_cast<uint16_t>(~uFLAG_INSTANCE);
    }
}
