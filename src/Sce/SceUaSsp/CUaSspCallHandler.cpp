/*
 * Offers each incoming request to a chain of checks and turns it into a new call when all of them
 * pass. Initialization registers the class and a start-up callback; that callback later creates
 * the handler and gives it to the core configuration, which from then on can pass requests to
 * HandleRequest. A manager has to be set before any request is accepted, and the flag for OPTIONS
 * decides whether a cached answerer replies instead of a call. Declining is signalled by one
 * result code, so failures to create or start a call also end as "not our request".
 */
#include "Sce/SceUaSsp/CUaSspCallHandler.h"

#include <new>
#include <utility>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallOptions.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspNewCallMgr.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipMethod.h"

namespace
{
// Returned for requests of no interest here and also when a call or an answer could not be
// produced, so the caller sees both as a request that is still unanswered by this handler.
constexpr QvResult resFE_SCE_NOT_OUR_REQUEST = 0x80000004u;
}

// The manager starts as null, so HandleRequest declines everything until SetManager is called.
CUaSspCallHandler::CUaSspCallHandler(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_pMgr(nullptr)
{
}

CUaSspCallHandler::~CUaSspCallHandler() = default;

QvResult CUaSspCallHandler::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspCallHandler(pOuter);
    // The allocation does not throw, so running out of memory appears as a null pointer and is
    // turned into a result code here.
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Registration comes in two steps, the class first and the start-up callback second, because
// Startup creates the handler through its class identifier and needs the class registered by then.
QvResult CUaSspCallHandler::InitializeCUaSspCallHandler()
{
    QvResult res = RegisterECom(&CLSID_CUaSspCallHandler, &CUaSspCallHandler::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    const CSharedPtr<ISceCoreConfig> spCore = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (!spCore)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCallHandler(static)::InitializeCUaSspCallHandler-Unable to obtain the Core Config interface");
        // Undoes the first step, so a failed initialization does not leave the class registered
        // without a start-up callback.
        UnregisterECom(&CLSID_CUaSspCallHandler);
        return resFE_FAIL;
    }
    // Startup is passed as a callback and not called here. The null second argument means that
    // nothing is registered for shutdown.
    spCore->RegisterStartupShutdownCallbacks(&CUaSspCallHandler::Startup, nullptr);
    return resS_OK;
}

void CUaSspCallHandler::FinalizeCUaSspCallHandler()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspCallHandler)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCallHandler(static)::FinalizeCUaSspCallHandler-Unable to unregister ECOM");
    }
}

QvResult CUaSspCallHandler::Startup()
{
    const CSharedPtr<ISceRequestHandler> spHandler =
        CreateShared<ISceRequestHandler>(CLSID_CUaSspCallHandler, IID_ISceRequestHandler);
    if (!spHandler)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(static)::Startup-Unable to create the call handler");
        return resFE_FAIL;
    }
    const CSharedPtr<ISceCoreConfig> spCore = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (!spCore)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(static)::Startup-Unable to obtain the Core Config interface");
        return resFE_FAIL;
    }
    const QvResult res = spCore->RegisterRequestHandler(spHandler.Get());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(static)::Startup-Unable to register the Call handler");
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CUaSspCallHandler::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        // The temporary shared pointer converts this to the requested base, which matters with
        // several bases because their addresses differ, and takes a reference. Detach then hands
        // that reference to the caller, who must release it.
        if (IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
        {
            *ppInterface = CSharedPtr<ISceRequestHandler>(this).Detach();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_IUaSspCallHandler))
        {
            *ppInterface = CSharedPtr<IUaSspCallHandler>(this).Detach();
            return resS_OK;
        }
    }
    // Null arguments and identifiers not matched above are left to the base class to answer.
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CUaSspCallHandler::HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    // Checked before anything else, so without a manager even an OPTIONS that an answerer could
    // have handled is declined.
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(%p)::HandleRequest-no IUaSspNewCallMgr.",
                 static_cast<void*>(this));
        return resFE_SCE_NOT_OUR_REQUEST;
    }
    const CRequestLine* pLine = rRequest.GetRequestLine();
    // A packet without a request line gets the unknown method and is declined by the next check.
    const ESipMethod eMethod = pLine != nullptr ? pLine->GetMethod() : eSIP_METHOD_UNKNOWN;
    if (eMethod != eSIP_METHOD_INVITE && eMethod != eSIP_METHOD_OPTIONS)
    {
        return resFE_SCE_NOT_OUR_REQUEST;
    }
    // A To tag names a dialog, and none of ours matched: no new call; the default handler
    // answers 481.
    QvResult resTo = resS_OK;
    const CSipHeader* pTo = rRequest.GetHeaderList().Get(eHDR_TO, &resTo, 1);
    // A missing To header, or one whose lookup reports a failure, does not count as tagged, so
    // such a request goes on as a possible new call.
    if (pTo != nullptr && QV_SUCCEEDED(resTo) && pTo->GetParam("tag", &resTo) != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(%p)::HandleRequest-To tag of no dialog; not a new call.",
                 static_cast<void*>(this));
        return resFE_SCE_NOT_OUR_REQUEST;
    }
    if (eMethod == eSIP_METHOD_OPTIONS && m_bOptionsFromCapabilities)
    {
        // Without an answerer the call answers as it always did.
        CUaSspOptionsAnswerer* pAnswerer = GetOptionsAnswerer(pUserConfig);
        if (pAnswerer != nullptr)
        {
            // Once an answerer exists its result is final: a failed answer declines the request
            // and does not fall back to creating a call.
            return QV_SUCCEEDED(pAnswerer->Answer(rRequest)) ? resS_OK : resFE_SCE_NOT_OUR_REQUEST;
        }
    }
    // Declared first, released last (after the call).
    CSharedPtr<ISceUserConfig> spSceUserConfig;
    const CSharedPtr<IUaSspCall> spCall = CreateShared<IUaSspCall>(CLSID_CUaSspCall, IID_IUaSspCall);
    if (!spCall)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(%p)::HandleRequest-failed to create CUaSspCall.",
                 static_cast<void*>(this));
        return resFE_SCE_NOT_OUR_REQUEST;
    }
    // The query serves two purposes: it proves that the object is a user configuration, and it
    // yields the typed pointer reported to the manager below. The call itself is given the
    // original object. If the query fails, the call goes on without a configuration.
    if (pUserConfig != nullptr && QV_SUCCEEDED(pUserConfig->QueryIf(&IID_ISceUserConfig, spSceUserConfig.Receive())))
    {
        spCall->SetConfiguration(pUserConfig);
    }
    // With the flag set, this point is reached for an OPTIONS only when no answerer could be found
    // or made. A call lacking the private interface yields null here and is announced to the
    // manager like an INVITE.
    const CSharedPtr<IPrivateUaSspCallOptions> spOptions =
        eMethod == eSIP_METHOD_OPTIONS && m_bOptionsFromCapabilities
            ? QueryShared<IPrivateUaSspCallOptions>(spCall.Get(), IID_IPrivateUaSspCallOptions)
            : CSharedPtr<IPrivateUaSspCallOptions>();
    if (spOptions)
    {
        // The manager is not told of this call, so nobody else would hold it; the call takes a
        // reference to itself, which outlives spCall.
        spOptions->AnswerOptionsFromCapabilities();
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCallHandler(%p)::HandleRequest-reporting IUaSspNewCallMgr::EvNewCallObject(%p, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(spCall.Get()), static_cast<void*>(spSceUserConfig.Get()),
                 static_cast<const void*>(&rRequest));
        // The announcement precedes HandleIncomingCall, so the manager knows the call object
        // before the request is processed. The reference in spCall ends with this method.
        m_pMgr->EvNewCallObject(spCall.Get(), spSceUserConfig.Get(), rRequest);
    }

    if (QV_FAILED(spCall->HandleIncomingCall(rRequest)))
    {
        // The manager may already know this call, so it is ended with an explicit reason before
        // the request is declined.
        spCall->InternalTerminateCall(IUaSspCallMgr::eREASON_INCOMING_CALL_NOT_HANDLED);
        return resFE_SCE_NOT_OUR_REQUEST;
    }
    return resS_OK;
}

void CUaSspCallHandler::SetOptionsAnsweredFromCapabilities(bool bEnable)
{
    m_bOptionsFromCapabilities = bEnable;
    if (!bEnable)
    {
        // Switching the feature off drops the cached answerers, which ends the validity of
        // pointers obtained from GetOptionsAnswerer. Switching it on creates nothing; answerers
        // appear with the first OPTIONS of a user.
        m_vecspOptionsAnswerers.clear();
    }
}

// Returns a borrowed pointer: the vector holds the reference, so the caller must not release it or
// keep it after the vector is cleared.
CUaSspOptionsAnswerer* CUaSspCallHandler::GetOptionsAnswerer(IEComUnknown* pUserConfig)
{
    const CSharedPtr<ISceUserConfig> spUser = pUserConfig != nullptr
                                                  ? QueryShared<ISceUserConfig>(pUserConfig, IID_ISceUserConfig)
                                                  : CSharedPtr<ISceUserConfig>();
    if (!spUser)
    {
        return nullptr;
    }
    for (const CSharedPtr<CUaSspOptionsAnswerer>& rspAnswerer : m_vecspOptionsAnswerers)
    {
        // Users are told apart by the address of their ISceUserConfig interface, which is why the
        // incoming object is first queried for that same interface.
        if (rspAnswerer->GetUserConfig() == spUser.Get())
        {
            return rspAnswerer.Get();
        }
    }
    CSharedPtr<CUaSspOptionsAnswerer> spNew = CUaSspOptionsAnswerer::Create(spUser.Get());
    if (!spNew)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCallHandler(%p)::GetOptionsAnswerer-none for %p.",
                 static_cast<void*>(this), static_cast<void*>(spUser.Get()));
        // A failure is not remembered, so the next OPTIONS for this user tries again.
        return nullptr;
    }
    // The raw pointer is taken before the move, since spNew no longer holds the object afterwards.
    CUaSspOptionsAnswerer* const pNew = spNew.Get();
    m_vecspOptionsAnswerers.push_back(std::move(spNew));
    return pNew;
}
