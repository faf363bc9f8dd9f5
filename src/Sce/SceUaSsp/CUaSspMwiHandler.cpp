/*
 * Routes NOTIFY requests for message-summary that reach the user agent to the unsolicited
 * message-waiting component of the matching user configuration. Initialization registers the class
 * and a startup callback; at startup that callback creates one handler and gives it to the core
 * configuration. For each request the handler checks method and event, finds the component through
 * the user's IUaSspMwiConfig and passes the packet on. It keeps no state of its own, so the user
 * configuration alone decides where a request goes.
 */
#include "Sce/SceUaSsp/CUaSspMwiHandler.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

CUaSspMwiHandler::CUaSspMwiHandler(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

QvResult CUaSspMwiHandler::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspMwiHandler(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Registers the class before the callback, since Startup creates the handler through ECom by its
// class ID. No handler exists until the callback runs.
QvResult CUaSspMwiHandler::InitializeCUaSspMwiHandler()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspMwiHandler, &CUaSspMwiHandler::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (!spConfig)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspMwiHandler(static)::InitializeCUaSspMwiHandler-Unable to obtain the Core Config interface");
        return resFE_FAIL;
    }
    // The null second argument means that no shutdown callback is supplied.
    spConfig->RegisterStartupShutdownCallbacks(&CUaSspMwiHandler::Startup, nullptr);
    return res;
}

void CUaSspMwiHandler::FinalizeCUaSspMwiHandler()
{
    UnregisterECom(&CLSID_CUaSspMwiHandler);
}

QvResult CUaSspMwiHandler::Startup()
{
    const CSharedPtr<ISceRequestHandler> spHandler =
        CreateShared<ISceRequestHandler>(CLSID_CUaSspMwiHandler, IID_ISceRequestHandler);
    if (!spHandler)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to create the Mwi handler");
        return resFE_FAIL;
    }
    // Starts as a failure so that a missing core configuration, which only traces below, is
    // reported as one.
    QvResult res = resFE_FAIL;
    if (const CSharedPtr<ISceCoreConfig> spConfig =
            CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig))
    {
        res = spConfig->RegisterRequestHandler(spHandler.Get());
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to register the Mwi handler");
            // Callers of Startup see a single failure code; the specific registration error is not
            // passed on.
            res = resFE_FAIL;
        }
    }
    else
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to obtain the Core Config interface");
    }
    return res;
}

QvResult CUaSspMwiHandler::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
    {
        *ppInterface = CSharedPtr<ISceRequestHandler>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Returns resFE_FAIL for a request that is not for this handler or that has no component to
// receive it. A NOTIFY for presence, for example, stops at the event check, while one for
// message-summary goes on to the component lookup.
QvResult CUaSspMwiHandler::HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    QvResult res = resS_OK;
    const CSipHeader* pEvent = rRequest.GetHeaderList().Get(eHDR_EVENT, &res, 0);
    // The order of the tests matters: the request line is checked for null before its method is
    // read, and the Event header before its token is. The event type is compared last because it
    // needs both a present header and a successful lookup.
    if (pUserConfig == nullptr || rRequest.GetRequestLine() == nullptr ||
        !(rRequest.GetRequestLine()->GetMethodToken() == "NOTIFY") || pEvent == nullptr || QV_FAILED(res) ||
        GetEventType(pEvent->GetTokenForm().m_tok1.CStr()) != eSIPEVENTTYPE_MESSAGE_SUMMARY)
    {
        return resFE_FAIL;
    }
    // The lambda keeps the configuration interface in a short scope, so that reference is gone
    // before the request is handled and only the component is held. A configuration without the
    // message-waiting part gives an empty pointer, treated below like a missing component.
    const CSharedPtr<IEComUnknown> spComponent = [pUserConfig] {
        const CSharedPtr<IUaSspMwiConfig> spMwiConfig = QueryShared<IUaSspMwiConfig>(pUserConfig, IID_IUaSspMwiConfig);
        QvAssert(spMwiConfig.Get() != nullptr);
        return spMwiConfig ? UaSspMwiComponentOf(*spMwiConfig) : CSharedPtr<IEComUnknown>();
    }();
    if (!spComponent)
    {
        // A user with no unsolicited component set is a normal case, so it is traced at a lower
        // severity than the startup failures.
        QvTrace4(0, &g_stSceUaSspMwi,
                 "CUaSspMwiHandler(%p)::HandleRequest-No unsolicited MWI component to handle request.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const CSharedPtr<IUaSspMwi> spMwi = QueryShared<IUaSspMwi>(spComponent.Get(), IID_IUaSspMwi);
    QvAssert(spMwi.Get() != nullptr);
    if (spMwi)
    {
        spMwi->HandleIncomingNotify(rRequest);
    }
    // Tells the caller that a component was found for the request; the component's own result is
    // not carried in it.
    return resS_OK;
}
