/*
 * Answers requests on behalf of the whole engine through one object with its own SIP context.
 * InitializeInstance creates the context and attaches the services, and both must succeed before
 * requests can be taken. HandleRequest keeps the request's user configuration in
 * m_spCurrentUserConfig for the length of one call and passes the packet to the base.
 * UnhandledRequestHelper reads that member when it reports to the extension manager or, without a
 * manager, calls RejectRequest. RejectRequest picks 481 or 403 for requests that belong to a
 * dialog and leaves the rest to the base.
 */
#include "Sce/SceCoreComponents/CSceDefaultHandler.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceCoreComponents/SceRequestHandlerRegistration.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"

using SceCoreComponents::TypedSlot;

CSceDefaultHandler::CSceDefaultHandler(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceDefaultHandler, g_stSceDefaultHandlerEcom)
{
}

CSceDefaultHandler::~CSceDefaultHandler()
{
}

QvResult CSceDefaultHandler::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceDefaultHandler(pOuter);
    // The nothrow new gives null when memory runs out, so the caller gets a result code and a null
    // pointer instead of an exception.
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Passes both the factory and the Startup callback to the helper, so class registration and
// start-up are arranged in one call.
QvResult CSceDefaultHandler::InitializeCSceDefaultHandler()
{
    return RegisterSceRequestHandlerClass(
        &CLSID_CSceDefaultHandler, &CSceDefaultHandler::CreateInstance, &CSceDefaultHandler::Startup,
        &g_stSceDefaultHandler,
        "CSceDefaultHandler(static)::InitializeCSceDefaultHandler-Unable to obtain the Core Config interface");
}

void CSceDefaultHandler::FinalizeCSceDefaultHandler()
{
    // There is no result to return, so a failure is only traced.
    if (QV_FAILED(UnregisterECom(&CLSID_CSceDefaultHandler)))
    {
        QvTrace2(0, &g_stSceDefaultHandler,
                 "CSceDefaultHandler(static)::FinalizeCSceDefaultHandler-Unable to unregister ECOM");
    }
}

QvResult CSceDefaultHandler::Startup()
{
    // The texts are matched by position: creation, Core Config, registration. Swapping two of them
    // would make the trace name the wrong step.
    static constexpr SSceRequestHandlerStartupTraces stTRACES = {
        "CSceDefaultHandler(static)::Startup-Unable to create the default handler",
        "CSceDefaultHandler(static)::Startup-Unable to obtain the Core Config interface",
        "CSceDefaultHandler(static)::Startup-Unable to register the default handler"};
    return StartSceRequestHandler(&CLSID_CSceDefaultHandler, &g_stSceDefaultHandler, stTRACES);
}

QvResult CSceDefaultHandler::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Null arguments fail this test too and are left to the base.
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
    {
        *ppInterface = CSharedPtr<ISceRequestHandler>(this).Detach();
        // The typed temporary above makes the stored address that of the ISceRequestHandler base,
        // which in a class with several bases can differ from the address of the object itself.
        // The reference it held passes to the caller.
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceDefaultHandler::InitializeInstance()
{
    QvResult res = CSceBaseComponent::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    // The services are attached to this context, so it has to exist first.
    res = CreateInternalSipContext();
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceDefaultHandler, "CSceDefaultHandler(%p)::InitializeInstance-unable to create context",
                 static_cast<void*>(this));
        return res;
    }
    res = AttachServices(uSERVICES);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceDefaultHandler, "CSceDefaultHandler(%p)::InitializeInstance-Unable to attach all services",
                 static_cast<void*>(this));
        // Leaves no half-equipped context behind. res still holds the error from AttachServices
        // and is what the caller gets.
        ReleaseInternalSipContext();
    }
    return res;
}

void CSceDefaultHandler::UninitializeInstance(bool* pbDeleteThis)
{
    // The context is released while the base is still initialized.
    ReleaseInternalSipContext();
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

QvResult CSceDefaultHandler::HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    // The member serves one request at a time. A nested call would replace the outer request's
    // user and then clear it.
    QvAssert(m_spCurrentUserConfig == nullptr);
    if (pUserConfig != nullptr)
    {
        // The result is not checked, because a request without a usable user configuration is
        // still handled. RejectRequest passes a null user on to the base.
        pUserConfig->QueryIf(&IID_ISceUserConfig, m_spCurrentUserConfig.Receive());
    }
    HandleInitialServerRequest(rRequest);
    // Drops the reference, so the user configuration is not held between requests and the
    // assertion above holds for the next one.
    m_spCurrentUserConfig.Reset(nullptr);
    return resS_OK;
}

QvResult CSceDefaultHandler::RejectRequest(ISceUserConfig* pUserConfig, ISipServerEventControl* pServerEventCtrl,
                                           const CSipPacket& rRequest)
{
    const CRequestLine* pLine = rRequest.GetRequestLine();
    // A packet without a request line counts as an unknown method and so goes to the base below.
    const ESipMethod eMethod = pLine != nullptr ? pLine->GetMethod() : eSIP_METHOD_UNKNOWN;
    // Requests for no user of ours, of unknown methods, and ACKs (never answered) as before.
    if (pServerEventCtrl == nullptr || pUserConfig == nullptr || eMethod == eSIP_METHOD_UNKNOWN ||
        eMethod == eSIP_METHOD_ACK)
    {
        return CSceBaseComponent::RejectRequest(pUserConfig, pServerEventCtrl, rRequest);
    }
    const CHeaderList& rHeaders = rRequest.GetHeaderList();
    QvResult res = resS_OK;
    const CSipHeader* pTo = rHeaders.Get(eHDR_TO, &res, 1);
    // The header must be present, be read without error and carry the parameter; a To header that
    // fails to parse counts as having no tag.
    const bool bToTag = pTo != nullptr && QV_SUCCEEDED(res) && pTo->GetParam("tag", &res) != nullptr;
    // Zero means that no special status applies. An OPTIONS without a To tag keeps it and goes to
    // the base.
    uint16_t uCode = 0;
    // The tag is tested before the method, so a REFER with a To tag gets 481 even if it also has a
    // Target-Dialog header.
    if (bToTag)
    {
        uCode = 481;
    }
    else if (eMethod == eSIP_METHOD_REFER)
    {
        uCode = rHeaders.Get(eHDR_TARGET_DIALOG, &res, 1) != nullptr ? 403 : 481;
    }
    if (uCode == 0)
    {
        return CSceBaseComponent::RejectRequest(pUserConfig, pServerEventCtrl, rRequest);
    }
    // pLine cannot be null here, since a missing request line gave eSIP_METHOD_UNKNOWN and left
    // through the base above.
    QvTrace4(0, &g_stSceDefaultHandler, "CSceDefaultHandler(%p)::RejectRequest-No dialog for %s; answering %u.",
             static_cast<void*>(this), pLine->GetMethodToken().CStr(), static_cast<unsigned>(uCode));
    return pServerEventCtrl->SendResponse(uCode, QvGetDefaultReasonPhrase(uCode), nullptr, nullptr);
}

void CSceDefaultHandler::UnhandledRequestHelper(ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest)
{
    // The engine's present capabilities: methods and packages may have been registered since.
    LoadCapabilitiesFromCoreConfig();

    CSharedPtr<ISceGenericEventInfo> spEventInfo;
    const QvResult res = HandleServerEventData(pServerEventCtrl != nullptr ? pServerEventCtrl->GetOpaque() : nullptr,
                                               pServerEventCtrl, TypedSlot(spEventInfo));
    // On failure the request is neither reported nor rejected here. CSceNotifier treats a failure
    // of the same call as already answered, so a second response must not be added.
    if (QV_SUCCEEDED(res))
    {
        if (m_pBasicExtensionMgr != nullptr)
        {
            // Converted once, so that the trace shows the very pointer the manager receives.
            ISceBasicExtensionControl* pControl = this;
            QvTrace4(0, &g_stSceDefaultHandler,
                     "CSceDefaultHandler(%p)::UnhandledRequestHelper- reporting "
                     "ISceBasicExtensionMgr::EvUnhandledRequest(%p, %p, %p, %p, %p)",
                     static_cast<void*>(this), static_cast<void*>(pControl),
                     static_cast<void*>(m_spCurrentUserConfig.Get()), static_cast<void*>(pServerEventCtrl),
                     static_cast<const void*>(&rRequest), static_cast<void*>(spEventInfo.Get()));
            m_pBasicExtensionMgr->EvUnhandledRequest(pControl, m_spCurrentUserConfig.Get(), pServerEventCtrl, rRequest,
                                                     spEventInfo.Get());
        }
        else
        {
            // Uses the override above, so the 481 and 403 rules apply here as well.
            RejectRequest(m_spCurrentUserConfig.Get(), pServerEventCtrl, rRequest);
        }
    }
}

void CSceDefaultHandler::OnUserAgentServiceConfigured(int, CTelUri* pTelUri, CList<CSipUri>* plstSipUris)
{
    // Both arguments belong to this method. They are not used, and the two owners delete them on
    // return.
    COwned<CTelUri> pOwnedTelUri(pTelUri);
    COwned<CList<CSipUri>> pOwned_plstSipUris(plstSipUris);
}
