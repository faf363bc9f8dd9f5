/*
 * Turns an incoming SUBSCRIBE into a notifier object and presents it to the application's manager.
 * The static methods register the class together with its Startup, which has the handler created
 * and registered with the core configuration. HandleRequest then filters by manager, method, Event
 * header and supported events before it creates and configures a notifier. The manager sees the
 * notifier first, and only then does the notifier process the request. Every refusal in
 * HandleRequest returns the same code, so the traces are what tell the causes apart.
 */
#include "Sce/SceCoreComponents/CSceNotifierHandler.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceNotifier.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceCoreComponents/SceRequestHandlerRegistration.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipMethod.h"

// The manager starts as null, and HandleRequest turns down requests as long as it stays so.
CSceNotifierHandler::CSceNotifierHandler(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_pMgr(nullptr)
{
}

CSceNotifierHandler::~CSceNotifierHandler()
{
}

QvResult CSceNotifierHandler::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceNotifierHandler(pOuter);
    // The nothrow form of new yields null instead of throwing, so on exhaustion the caller gets an
    // error code and a null *ppCreated.
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceNotifierHandler::InitializeCSceNotifierHandler()
{
    return RegisterSceRequestHandlerClass(
        &CLSID_CSceNotifierHandler, &CSceNotifierHandler::CreateInstance, &CSceNotifierHandler::Startup,
        &g_stSceNotifierInitialization,
        "CSceNotifierHandler(static)::InitializeCSceNotifierHandler-Unable to obtain the Core Config interface");
}

void CSceNotifierHandler::FinalizeCSceNotifierHandler()
{
    // The method returns nothing, so a failed unregistration can only be traced.
    if (QV_FAILED(UnregisterECom(&CLSID_CSceNotifierHandler)))
    {
        QvTrace2(0, &g_stSceNotifierInitialization,
                 "CSceNotifierHandler(static)::FinalizeCSceNotifierHandler-Unable to unregister ECOM");
    }
}

QvResult CSceNotifierHandler::Startup()
{
    // The texts are matched to the structure's fields by position: creation, core configuration,
    // registration. Reordering them would make a failure report the wrong step.
    static constexpr SSceRequestHandlerStartupTraces stTRACES = {
        "CSceNotifierHandler(static)::Startup-Unable to create the Notifier handler",
        "CSceNotifierHandler(static)::Startup-Unable to obtain the Core Config interface",
        "CSceNotifierHandler(static)::Startup-Unable to register the Notifier handler"};
    return StartSceRequestHandler(&CLSID_CSceNotifierHandler, &g_stSceNotifier, stTRACES);
}

QvResult CSceNotifierHandler::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        // The temporary shared pointer converts this to the requested interface and takes a
        // reference; Detach passes that reference to the caller, who must release it. Storing this
        // directly in the void pointer could give the wrong base address, as the class has several
        // bases.
        if (IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
        {
            *ppInterface = CSharedPtr<ISceRequestHandler>(this).Detach();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISceNotifierHandler))
        {
            *ppInterface = CSharedPtr<ISceNotifierHandler>(this).Detach();
            return resS_OK;
        }
    }
    // Null arguments and other interface ids both end up here, leaving the result to the base
    // class.
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceNotifierHandler::HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    void* pThis = static_cast<void*>(this);
    if (m_pMgr == nullptr)
    {
        QvTrace4(0, &g_stSceNotifier, "CSceNotifierHandler(%p)::HandleRequest-No IUaSspNewNotifierMgr.", pThis);
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    const CRequestLine* pLine = rRequest.GetRequestLine();
    // The null test must come first, as it keeps GetMethod from being called on a packet without a
    // request line.
    if (pLine == nullptr || pLine->GetMethod() != eSIP_METHOD_SUBSCRIBE)
    {
        QvTrace4(0, &g_stSceNotifier,
                 "CSceNotifierHandler(%p)::HandleRequest-Cannot handle request, request not a SUBSCRIBE.", pThis);
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    // The Event header names the event package subscribed to, without which support cannot be
    // checked.
    const CSipHeader* pEvent = rRequest.GetHeaderList().Get(eHDR_EVENT, nullptr, 0);
    if (pEvent == nullptr)
    {
        QvTrace4(0, &g_stSceNotifier,
                 "CSceNotifierHandler(%p)::HandleRequest-Cannot handle request, no event header found.", pThis);
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    const uint32_t uEvent = static_cast<uint32_t>(GetEventType(pEvent->GetTokenForm().m_tok1.CStr()));
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    // Without a core configuration the supported set is empty, so any nonzero event type is
    // refused below.
    const uint32_t uSupported = spConfig ? spConfig->GetSupportedEvents() : 0;
    // The test looks for event bits outside the supported set. With a supported set of binary
    // 0110, event 0100 leaves 0 and passes, while event 1000 leaves 1000 and is refused.
    if ((uEvent & ~uSupported) != 0)
    {
        QvTrace4(0, &g_stSceNotifier,
                 "CSceNotifierHandler(%p)::HandleRequest-Cannot handle request, event (%i) unsupported by user.", pThis,
                 static_cast<int>(uEvent));
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    const CSharedPtr<ISceNotifier> spNotifier = CreateShared<ISceNotifier>(CLSID_CSceNotifier, IID_ISceNotifier);
    ISceNotifier* const pNotifier = spNotifier.Get();
    if (pNotifier == nullptr)
    {
        QvTrace2(0, &g_stSceNotifier,
                 "CSceNotifierHandler(%p)::HandleRequest-Cannot create a Notifier object to handle the request.",
                 pThis);
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    const CSharedPtr<ISceUserConfig> spUser = QueryShared<ISceUserConfig>(pUserConfig, IID_ISceUserConfig);
    ISceUserConfig* const pUser = spUser.Get();
    // A null pUserConfig is accepted: the notifier stays unconfigured and the manager receives a
    // null user configuration. A non-null one must both offer ISceUserConfig and be taken by
    // SetConfiguration.
    if (pUserConfig != nullptr && (pUser == nullptr || QV_FAILED(pNotifier->SetConfiguration(pUserConfig))))
    {
        QvTrace2(0, &g_stSceNotifier, "CSceNotifierHandler(%p)::HandleRequest-Unable to configure the Notifier.",
                 pThis);
        return resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    QvTrace4(0, &g_stSceNotifier,
             "CSceNotifierHandler(%p)::HandleRequest-reporting "
             "ISceNewNotifierMgr::EvNewNotifierObject(%p, %p, %p)",
             pThis, static_cast<void*>(pNotifier), static_cast<void*>(pUser), static_cast<const void*>(&rRequest));
    // The manager is told before the SUBSCRIBE is processed, so it can set up the notifier, for
    // instance with SetManager, before events arise. The local reference ends with this method, so
    // a manager that keeps the notifier needs its own.
    m_pMgr->EvNewNotifierObject(pNotifier, pUser, rRequest);
    QvResult res = resS_OK;
    // By now the manager already knows the notifier, so a failure has to end it explicitly rather
    // than just drop the local reference.
    if (QV_FAILED(pNotifier->HandleIncomingSubscribe(rRequest)))
    {
        pNotifier->TerminateNotifier();
        res = resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    return res;
}
