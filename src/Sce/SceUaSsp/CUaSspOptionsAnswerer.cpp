/*
 * Answers an OPTIONS-style request outside any call with the capabilities and Contact that a call
 * of the same user would show. Create builds the object and binds it to a user configuration,
 * which sets up the SIP context and its services; Answer then hands the request to the base class.
 * EvRequest runs the checks in order and sends 416, 415 or 200 through SendAnswer, unless the base
 * class or the request check has already ended the matter. The capabilities are loaded again for
 * each request, before the first answer that lists them.
 */
#include "Sce/SceUaSsp/CUaSspOptionsAnswerer.h"

#include <cstdint>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "Sce/SceUaSsp/CUaSspOfferAnswer.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/IUri.h"

using UaSspCall::AddHeader;
using UaSspCall::IsCallableTarget;
using UaSspCall::NewCapabilityHeaders;
using UaSspCall::uCAPABILITY_HEADERS;

namespace
{
// The call's own context without what only a dialog or an outgoing request needs.
constexpr unsigned int uANSWERER_SERVICES_REMOVED =
    uSCE_SVC_USER_AGENT | uSCE_SVC_DIGEST_CLIENT_AUTH | uSCE_SVC_REDIRECTION;
}  // namespace

CUaSspOptionsAnswerer::CUaSspOptionsAnswerer(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceUaSspCall, g_stSceUaSspCallEcom)
{
}

CUaSspOptionsAnswerer::~CUaSspOptionsAnswerer() = default;

CSharedPtr<CUaSspOptionsAnswerer> CUaSspOptionsAnswerer::Create(ISceUserConfig* pUserConfig)
{
    CUaSspOptionsAnswerer* pNew = new (std::nothrow) CUaSspOptionsAnswerer(nullptr);
    if (pNew == nullptr)
    {
        return CSharedPtr<CUaSspOptionsAnswerer>();
    }
    // The creation reference.
    CSharedPtr<CUaSspOptionsAnswerer> spNew = AdoptShared(pNew);
    // The order matters, since Bind works on an initialized instance. The shared pointer already
    // owns the creation reference, so returning early releases the half-built object.
    if (QV_FAILED(pNew->InitializeInstance()) || QV_FAILED(pNew->Bind(pUserConfig)))
    {
        return CSharedPtr<CUaSspOptionsAnswerer>();
    }
    return spNew;
}

// Each step runs only if the one before succeeded, because the services attach to the context and
// the context is built for the user configuration. A configuration without IUaSspCallConfig is
// rejected before anything is set.
QvResult CUaSspOptionsAnswerer::Bind(ISceUserConfig* pUserConfig)
{
    if (pUserConfig == nullptr || !QueryShared<IUaSspCallConfig>(pUserConfig, IID_IUaSspCallConfig))
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = SetUserConfig(pUserConfig);
    if (QV_SUCCEEDED(res))
    {
        res = CreateInternalSipContext();
    }
    if (QV_SUCCEEDED(res))
    {
        res = AttachServices(GetSupportedServicesBitset());
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspOptionsAnswerer(%p)::Bind-could not build the context (%x).",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        // Drops a context that was created before a later step failed, for example when
        // AttachServices fails.
        ReleaseInternalSipContext();
    }
    return res;
}

// The context is released first, while the base class is still intact; the base then finishes the
// teardown and handles pbDeleteThis.
void CUaSspOptionsAnswerer::UninitializeInstance(bool* pbDeleteThis)
{
    ReleaseInternalSipContext();
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// Bind passes this set to AttachServices, so a bit cleared here keeps that service off the
// context. The other bits stay as the base class gives them.
unsigned int CUaSspOptionsAnswerer::GetSupportedServicesBitset() const
{
    return CSceBaseComponent::GetSupportedServicesBitset() & ~uANSWERER_SERVICES_REMOVED;
}

QvResult CUaSspOptionsAnswerer::Answer(const CSipPacket& rRequest)
{
    return HandleInitialServerRequest(rRequest);
}

// The core configuration sets the full capabilities and the steps below only clear bits, so the
// load has to come first. Nothing here can add a capability that the core lacks.
void CUaSspOptionsAnswerer::LoadCallCapabilities()
{
    LoadCapabilitiesFromCoreConfig();
    // A GRUU is tied to the instance ID of the user agent, so without an ID the option tag must
    // not be offered.
    if (m_spUserConfig->GetInstanceId().GetSize() == 0)
    {
        m_capabilities.m_uExtensions &= ~static_cast<uint32_t>(eSIPOPTIONTAG_GRUU);
    }
    const CSharedPtr<IUaSspCallConfig> spCallConfig =
        QueryShared<IUaSspCallConfig>(m_spUserConfig.Get(), IID_IUaSspCallConfig);
    // The 100rel option and the PRACK method are cleared together, because a reliable provisional
    // response is acknowledged with PRACK and one is useless without the other.
    if (spCallConfig && spCallConfig->GetReliable1xxConfig() == IUaSspCallConfig::eREL1XX_DISABLED)
    {
        m_capabilities.m_uExtensions &= ~static_cast<uint32_t>(eSIPOPTIONTAG_100REL);
        m_capabilities.m_uMethods &= ~static_cast<uint32_t>(eSIPMETHODTYPE_PRACK);
    }
    if (spCallConfig && spCallConfig->GetUpdateConfig() == IUaSspCallConfig::eUPDATE_DISABLED)
    {
        m_capabilities.m_uMethods &= ~static_cast<uint32_t>(eSIPMETHODTYPE_UPDATE);
    }
}

// Builds the whole Contact chain for the scheme that suits the request and cuts it after the first
// header: of three Contacts, two are deleted. The password is removed because the answer goes to
// the peer. The caller owns the result, which is null if no Contact could be built.
CSipHeader* CUaSspOptionsAnswerer::NewLocalContact(const CSipPacket& rRequest) const
{
    const IUri::EUriType eScheme = ContactSchemeFor(rRequest);
    // The first of the user's Contacts, without a password.
    COwned<CSipHeader> pChain(BuildContactHelper(eCONTACT_USER, eScheme));
    if (pChain == nullptr)
    {
        return nullptr;
    }
    CSipHeader* pRest = pChain->DetachNextHeaders();
    delete pRest;
    CSipUri* pUri = pChain->GetInternalNameAddr().InternalGetSipUri();
    if (pUri != nullptr)
    {
        pUri->SetPassword(nullptr);
    }
    return pChain.release();
}

void CUaSspOptionsAnswerer::EvRequest(ISipGenericSvc*, ISipServerEventControl* pCtrl, const CSipPacket& rRequest)
{
    if (pCtrl == nullptr)
    {
        return;
    }
    ISceGenericEventInfo* pEventInfo = nullptr;
    const QvResult resData = HandleServerEventData(pCtrl->GetOpaque(), pCtrl, &pEventInfo);
    // The reference is adopted before the result is checked, so it is released on every way out,
    // including the rejection below.
    const CSharedPtr<ISceGenericEventInfo> spEventInfo = AdoptShared(pEventInfo);
    if (QV_FAILED(resData))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspOptionsAnswerer(%p)::EvRequest-rejected by the base (%x).",
                 static_cast<void*>(this), static_cast<unsigned>(resData));
        return;
    }
    // Must come before the first SendAnswer, since the 416, 415 and 200 all take their headers
    // from m_capabilities.
    LoadCallCapabilities();
    if (!IsCallableTarget(rRequest))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspOptionsAnswerer(%p)::EvRequest-unsupported URI scheme.",
                 static_cast<void*>(this));
        SendAnswer(*pCtrl, 416, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS));
        return;
    }
    if (QV_FAILED(VerifyServerRequest(rRequest, pCtrl)))
    {
        // Answered by the check.
        return;
    }
    if (rRequest.GetPayload() != nullptr && rRequest.GetPayload()->GetSize() != 0)
    {
        const CBlob* pSession = nullptr;
        // Only the readability of the body counts here, and the SDP that is found goes unused. A
        // readable body without any SDP therefore still gets 200.
        if (QV_FAILED(CUaSspOfferAnswer::GetPacketPayload(rRequest, pSession, nullptr, g_stSceUaSspCall, this)))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspOptionsAnswerer(%p)::EvRequest-unreadable body.",
                     static_cast<void*>(this));
            CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
            if (pHeaders != nullptr)
            {
                UaSspAddAcceptEncodingIdentity(*pHeaders);
            }
            SendAnswer(*pCtrl, 415, pHeaders);
            return;
        }
    }
    CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
    // Only the 200 gets a Contact; the error answers carry capabilities alone.
    AddHeader(pHeaders, NewLocalContact(rRequest));
    SendAnswer(*pCtrl, 200, pHeaders);
}

// The header list is handed on with the response and not touched afterwards. A failed send is only
// traced and not repeated.
void CUaSspOptionsAnswerer::SendAnswer(ISipServerEventControl& rCtrl, unsigned int uStatus, CHeaderList* pHeaders)
{
    if (QV_FAILED(rCtrl.SendResponse(uStatus, nullptr, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspOptionsAnswerer(%p)::SendAnswer-failed to send %u.",
                 static_cast<void*>(this), uStatus);
    }
}
