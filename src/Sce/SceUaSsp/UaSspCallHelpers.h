// Small helpers shared by the package's sources: result codes, services of the call's SIP context,
// header lists with the capability headers, single headers of a token value.
#pragma once

#include <cstdint>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/IUri.h"

namespace UaSspCall
{
constexpr unsigned int uCAPABILITY_HEADERS = CSceSipCapabilities::uHEADER_ALL;
// The 200 to a BYE.
constexpr unsigned int uCAPABILITY_HEADERS_NO_ACCEPT = CSceSipCapabilities::uHEADER_ALLOW |
                                                       CSceSipCapabilities::uHEADER_ALLOW_EVENTS |
                                                       CSceSipCapabilities::uHEADER_SUPPORTED;
// An ACK.
constexpr unsigned int uCAPABILITY_HEADERS_ACK = CSceSipCapabilities::uHEADER_ALLOW_EVENTS;

// A new list with the capability headers the mask names (null when out of memory).
inline CHeaderList* NewCapabilityHeaders(const CSceSipCapabilities& rCapabilities, unsigned int uMask)
{
    CHeaderList* pList = new (std::nothrow) CHeaderList();
    if (pList != nullptr)
    {
        rCapabilities.GetCapabilitiesHeaders(uMask, *pList);
    }
    return pList;
}

// Appends a header (ownership taken) to the list, which may be null.
inline void AddHeader(CHeaderList* pList, CSipHeader* pHeader)
{
    COwned<CSipHeader> pOwnedHeader(pHeader);
    if (pList == nullptr)
    {
        return;
    }
    if (pHeader != nullptr)
    {
        pList->Insert(pOwnedHeader.release(), CHeaderList::eINSERT_AFTER, false);
    }
}

// Moves every header of pExtra (deleted) into pList; pList null: pExtra is deleted.
inline void AddHeaders(CHeaderList* pList, CHeaderList* pExtra)
{
    COwned<CHeaderList> pOwnedExtra(pExtra);
    if (pList == nullptr)
    {
        return;
    }
    if (pExtra != nullptr)
    {
        pList->Append(pOwnedExtra.release());
    }
}

// A header whose token value is the text (Require, Accept-Encoding, Warning).
inline CSipHeader* NewTextHeader(ESipHeaderType eType, const char* pszText)
{
    CSipHeader* p = new (std::nothrow) CSipHeader(eType);
    if (p != nullptr)
    {
        p->GetTokenForm().m_tok1 = pszText;
    }
    return p;
}
// The message carries a body (its payload is not empty).
inline bool HasBody(const CSipPacket& rPacket)
{
    return rPacket.GetPayload() != nullptr && rPacket.GetPayload()->GetSize() != 0;
}

// The status code of a response, 0 for a request.
inline unsigned int StatusOf(const CSipPacket& rPacket)
{
    return rPacket.GetStatusLine() != nullptr ? rPacket.GetStatusLine()->GetStatusCode() : 0;
}

// The opaque value of a client request as its information bits.
inline unsigned int InfoBitsOf(void* opq)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(opq));
}

inline void* InfoBitsAsOpaque(unsigned int uBits)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(uBits));
}
// Whether a call can be made to the request's target: an OPTIONS to any other is answered 416.
inline bool IsCallableTarget(const CSipPacket& rRequest)
{
    const CRequestLine* pLine = rRequest.GetRequestLine();
    const IUri* pUri = pLine != nullptr ? pLine->GetRequestUri() : nullptr;
    const IUri::EUriType eType = pUri != nullptr ? pUri->GetUriType() : IUri::eABSOLUTE;
    return eType == IUri::eSIP || eType == IUri::eSIPS || eType == IUri::eIM || eType == IUri::ePRES;
}
}  // namespace UaSspCall
