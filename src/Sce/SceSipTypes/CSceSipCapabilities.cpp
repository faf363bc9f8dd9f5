/*
 * Keeps SIP capabilities as bit sets and converts between them and header chains. Going out,
 * BuildChain turns each set bit into a header using the table row of the same number; coming in,
 * ReadPeerSet joins the bits of the values it recognises. A peer's Require chain is checked
 * against m_uExtensions, with an Unsupported chain built for what fails. The local sets start
 * empty and are public fields for the owner to fill before headers are built.
 */
#include "Sce/SceSipTypes/CSceSipCapabilities.h"

#include <new>

#include "Sce/SceSipTypes/SceSipTypesTrace.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"

namespace
{
// Appends pNew at the end of the chain starting at rpHead (which it starts when empty).
void Chain(CSipHeader*& rpHead, CSipHeader* pNew)
{
    if (rpHead == nullptr)
    {
        rpHead = pNew;
    }
    else
    {
        rpHead->AppendNextHeader(pNew, false);
    }
}

// One header per bit of the set, valued by the table's row texts (type and subtype for Accept).
CSipHeader* BuildChain(ESipHeaderType eType, uint32_t uSet, unsigned uRows, const char* const* ppszTexts)
{
    if (uSet == 0)
    {
        return nullptr;
    }
    CSipHeader* pHead = nullptr;
    for (unsigned u = 0; u < uRows; ++u)
    {
        // Bit u belongs to table row u, so a set of 0x5 gives headers for rows 0 and 2. Bits
        // beyond the last row are ignored. A table may have at most 32 rows, since a wider shift
        // is undefined.
        if ((uSet & (1u << u)) == 0)
        {
            continue;
        }
        CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
        if (pHeader == nullptr)
        {
            // When memory runs out the chain simply ends here, so the caller gets the headers
            // built so far, or null if there are none.
            break;
        }
        // A null table selects the media type table, whose rows carry two texts where the others
        // have one.
        if (ppszTexts != nullptr)
        {
            pHeader->GetTokenForm().m_tok1 = ppszTexts[u];
        }
        else
        {
            pHeader->GetTokenForm().m_tok1 = g_astSIPMEDIATYPE[u].pszMType;
            pHeader->GetTokenForm().m_tok2 = g_astSIPMEDIATYPE[u].pszMSubType;
        }
        Chain(pHead, pHeader);
    }
    return pHead;
}

void InsertChain(CHeaderList& rList, CSipHeader* pChain)
{
    // An empty set produces no chain, and in that case the list is left as it is.
    if (pChain != nullptr)
    {
        rList.Insert(pChain, CHeaderList::eINSERT_AFTER, false);
    }
}

// The set of a received chain's known values, or null when the chain is not of the type.
template <class FConvert>
QvResult ReadPeerSet(const CSipHeader* pHdr, ESipHeaderType eType, unsigned int uUnknown, uint32_t& ruSet,
                     FConvert fnConvert)
{
    // Only the first header's type is checked. On this error the peer set keeps its former value.
    if (pHdr == nullptr || pHdr->GetHeaderType() != eType)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The set is cleared so that the new chain replaces the old knowledge. Unknown values are
    // skipped, and a chain made only of unknown values leaves the set empty.
    ruSet = 0;
    for (const CSipHeader* p = pHdr; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const unsigned int uValue = fnConvert(p->GetTokenForm());
        if (uValue != uUnknown)
        {
            ruSet |= uValue;
        }
    }
    return resS_OK;
}
}  // namespace

// Until the peer's own headers are read it is taken to support these four methods and SDP bodies.
// The first valid Allow or Accept chain replaces the matching default as a whole and does not add
// to it.
CSceSipCapabilities::CSceSipCapabilities()
    : m_uPeerMethods(eSIPMETHODTYPE_ACK | eSIPMETHODTYPE_BYE | eSIPMETHODTYPE_CANCEL | eSIPMETHODTYPE_INVITE),
      m_uPeerExtensions(0),
      m_uPeerPayloads(eSIPMEDIATYPE_APPLICATION_SDP),
      m_uPeerEvents(0),
      m_uPeerRequiredExtensions(0),
      m_uMethods(0),
      m_uExtensions(0),
      m_uPayloads(0),
      m_uEvents(0)
{
}

CSceSipCapabilities::~CSceSipCapabilities()
{
}

// Each mask bit is tested by itself, so 0x5 inserts Accept and Allow-Events only. A set that is
// empty adds no header even when its bit is given.
void CSceSipCapabilities::GetCapabilitiesHeaders(unsigned int uHeaders, CHeaderList& rList) const
{
    if (uHeaders & uHEADER_ACCEPT)
    {
        InsertChain(rList, GetAcceptHeaders());
    }
    if (uHeaders & uHEADER_ALLOW)
    {
        InsertChain(rList, GetAllowHeaders());
    }
    if (uHeaders & uHEADER_ALLOW_EVENTS)
    {
        InsertChain(rList, GetAllowEventsHeaders());
    }
    if (uHeaders & uHEADER_SUPPORTED)
    {
        InsertChain(rList, GetSupportedHeaders());
    }
}

CSipHeader* CSceSipCapabilities::GetAcceptHeaders() const
{
    return BuildChain(eHDR_ACCEPT, m_uPayloads, uSIPMEDIATYPE_ROWS, nullptr);
}

CSipHeader* CSceSipCapabilities::GetAllowHeaders() const
{
    return BuildChain(eHDR_ALLOW, m_uMethods, uSIPMETHODTYPE_ROWS, g_aszSIPMETHODTYPE);
}

CSipHeader* CSceSipCapabilities::GetAllowEventsHeaders() const
{
    return BuildChain(eHDR_ALLOW_EVENTS, m_uEvents, uSIPEVENTTYPE_ROWS, g_aszSIPEVENTTYPE);
}

CSipHeader* CSceSipCapabilities::GetSupportedHeaders() const
{
    return BuildChain(eHDR_SUPPORTED, m_uExtensions, uSIPOPTIONTAG_ROWS, g_aszSIPOPTIONTAG);
}

// The tags come from the argument and not from the object's sets, which is why this one can be
// static.
CSipHeader* CSceSipCapabilities::GetRequireHeaders(unsigned int uOptionTags)
{
    return BuildChain(eHDR_REQUIRE, uOptionTags, uSIPOPTIONTAG_ROWS, g_aszSIPOPTIONTAG);
}

QvResult CSceSipCapabilities::VerifyPeerRequiredExtensions(const CSipHeader* pHdrRequire, CSipHeader*& rpHdrUnsupported,
                                                           unsigned int* puPeerRequiredExtensions) const
{
    // Both outputs are reset before the argument check, so a refused chain leaves null and 0 and
    // not old values.
    rpHdrUnsupported = nullptr;
    if (puPeerRequiredExtensions != nullptr)
    {
        *puPeerRequiredExtensions = 0;
    }
    if (pHdrRequire == nullptr || pHdrRequire->GetHeaderType() != eHDR_REQUIRE)
    {
        QvTrace2(0, &g_stSceCore, "CSceSipCapabilities(%p)::VerifyPeerRequiredExtensions- parameter (%p) is invalid.",
                 static_cast<const void*>(this), static_cast<const void*>(pHdrRequire));
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    for (const CSipHeader* p = pHdrRequire; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        const CToken& rtokTag = p->GetTokenForm().m_tok1;
        const ESipOptionTag eTag = GetOptionTag(rtokTag.CStr());
        // A tag that is unknown and one that is known but not enabled locally are treated alike.
        // With m_uExtensions at 0x3, a tag of 0x4 gives 0 here and is reported.
        if (eTag == eSIPOPTIONTAG_UNKNOWN || (eTag & m_uExtensions) == 0)
        {
            CSipHeader* pUnsupported = new (std::nothrow) CSipHeader(eHDR_UNSUPPORTED);
            if (pUnsupported != nullptr)
            {
                // The text is copied from the request because an unknown tag has no table row to
                // name it from. If no header could be allocated the tag goes unnamed, but the
                // result below still reports the failure.
                pUnsupported->GetTokenForm().m_tok1 = static_cast<const CString&>(rtokTag);
                Chain(rpHdrUnsupported, pUnsupported);
            }
            res = resFE_NOT_IMPLEMENTED;
        }
        // A known tag is recorded even when it is not supported locally, so the output tells what
        // the peer requires and not what can be met.
        if (puPeerRequiredExtensions != nullptr && eTag != eSIPOPTIONTAG_UNKNOWN)
        {
            *puPeerRequiredExtensions |= eTag;
        }
    }
    return res;
}

QvResult CSceSipCapabilities::SetPeerRequiredExtension(const CSipHeader* pHdrRequire, CSipHeader*& rpHdrUnsupported)
{
    unsigned int uRequired = 0;
    const QvResult res = VerifyPeerRequiredExtensions(pHdrRequire, rpHdrUnsupported, &uRequired);
    // Unsupported tags do not stop the update; only an invalid chain does, and then the previous
    // set is kept.
    if (res != resFE_INVALID_ARGUMENT)
    {
        m_uPeerRequiredExtensions = uRequired;
    }
    return res;
}

QvResult CSceSipCapabilities::SetPeerSupportedMethod(const CSipHeader* pHdr)
{
    // The converter returns unsigned int so that the same template can serve the different
    // enumerations of methods, events, media types and option tags.
    return ReadPeerSet(
        pHdr, eHDR_ALLOW, eSIPMETHODTYPE_UNKNOWN, m_uPeerMethods,
        [](const CSipHeader::STokenForm& rForm) -> unsigned int { return GetMethodType(rForm.m_tok1.CStr()); });
}

QvResult CSceSipCapabilities::SetPeerSupportedEvent(const CSipHeader* pHdr)
{
    return ReadPeerSet(
        pHdr, eHDR_ALLOW_EVENTS, eSIPEVENTTYPE_UNKNOWN, m_uPeerEvents,
        [](const CSipHeader::STokenForm& rForm) -> unsigned int { return GetEventType(rForm.m_tok1.CStr()); });
}

QvResult CSceSipCapabilities::SetPeerSupportedPayload(const CSipHeader* pHdr)
{
    return ReadPeerSet(pHdr, eHDR_ACCEPT, eSIPMEDIATYPE_UNKNOWN, m_uPeerPayloads,
                       [](const CSipHeader::STokenForm& rForm) -> unsigned int {
                           // A media type needs both tokens, type and subtype, to be found.
                           return GetMediaType(rForm.m_tok1.CStr(), rForm.m_tok2.CStr());
                       });
}

QvResult CSceSipCapabilities::SetPeerSupportedExtension(const CSipHeader* pHdr)
{
    return ReadPeerSet(
        pHdr, eHDR_SUPPORTED, eSIPOPTIONTAG_UNKNOWN, m_uPeerExtensions,
        [](const CSipHeader::STokenForm& rForm) -> unsigned int { return GetOptionTag(rForm.m_tok1.CStr()); });
}
