/*
 * Takes a NOTIFY body to a parsed message summary in two steps: UaSspFindMessageSummary picks the
 * payload, then UaSspParseMessageSummary turns its bytes into an object. A search can succeed with
 * a null payload, so the pointer has to be tested between the two steps.
 */
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"

#include <new>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CVector.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

EUaSspSummarySearch UaSspFindMessageSummary(const CSipMessageBody& rBody, STraceNode& rstNode, const CBlob*& rpPayload)
{
    rpPayload = nullptr;
    if (rBody.GetExternalMimeHeaders() == nullptr || rBody.GetContentType() == nullptr)
    {
        // No part search is possible without both headers and a content type, so the content is
        // handed out untested, and may be null.
        rpPayload = rBody.GetContent();
        return eSUMMARY_SEARCH_DONE;
    }
    CVector<CSceBaseComponent::SSearchedBody> vecSearched;
    vecSearched.Append(CSceBaseComponent::SSearchedBody{"application", "simple-message-summary", nullptr, &rpPayload});
    if (QV_FAILED(CSceBaseComponent::GetBodies(rBody, rstNode, vecSearched)))
    {
        // Drops anything the search stored before it failed, so that a failure always comes with a
        // null payload.
        rpPayload = nullptr;
        return eSUMMARY_SEARCH_FAILED;
    }
    return eSUMMARY_SEARCH_DONE;
}

CMessageSummary* UaSspParseMessageSummary(const CBlob& rPayload)
{
    // Empty input, lack of memory and unparsable text all give null, so the caller can't tell them
    // apart.
    if (rPayload.GetData() == nullptr || rPayload.GetSize() == 0)
    {
        return nullptr;
    }
    // A terminated copy of exactly the received bytes: the summary parser reads up to a NUL.
    const std::string strText(reinterpret_cast<const char*>(rPayload.GetData()), rPayload.GetSize());
    CMessageSummary* pSummary = new (std::nothrow) CMessageSummary();
    if (pSummary == nullptr)
    {
        return nullptr;
    }
    const char* pcPos = strText.c_str();
    if (QV_FAILED(pSummary->Parse(pcPos)))
    {
        delete pSummary;
        return nullptr;
    }
    return pSummary;
}

void UaSspAddAcceptEncodingIdentity(CHeaderList& rHeaders)
{
    // When memory runs out the list is left as it was and the caller isn't told.
    CSipHeader* pAcceptEncoding = new (std::nothrow) CSipHeader(eHDR_ACCEPT_ENCODING);
    if (pAcceptEncoding != nullptr)
    {
        pAcceptEncoding->GetTokenForm().m_tok1 = "identity";
        rHeaders.Insert(pAcceptEncoding, CHeaderList::eINSERT_AFTER, false);
    }
}

CSharedPtr<IEComUnknown> UaSspMwiComponentOf(IUaSspMwiConfig& rConfig)
{
    IEComUnknown* pComponent = nullptr;
    rConfig.GetComponent(&pComponent);
    // GetComponent has already added a reference; the shared pointer takes that one over.
    return AdoptShared(pComponent);
}
