/*
 * Keeps the list of the engine's current calls and stands between them and the facade, the audio
 * control and the network controller. Facade commands are packed into messages and carried out
 * later by the handlers on the servicing thread, while reports from the calls come in through the
 * Ev...A methods and go out through m_pMgr. New calls go in at index 0, so the admission, tone and
 * transfer logic can read positions 0 and 1 as newest and older call. A call whose end was
 * reported but whose SIP side still waits moves to a second list, which the shutdown empties too.
 * Initialize has to succeed before commands are posted, because it activates the object on its
 * thread.
 */
#include "ZevEngine/ZevCall/CZezuzDualModeCallManager.h"

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "Sce/SceUaSsp/IUaSspCallHandler.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipMethod.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CGsmCall.h"
#include "ZevEngine/ZevCall/CSessionLog.h"
#include "ZevEngine/ZevCall/CZezuzDualModeCall.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "ZevEngine/ZevCall/ICallAudioControl.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

namespace
{
// Codes handed to the facade's EvFailed when a placement does not get going. A lack of audio input
// takes precedence over a lack of network: with both missing, MakeCallA reports 1007 and not 1002.
const int nFAILURE_NO_NETWORK = 1002;
const int nFAILURE_PLACEMENT = 1004;
const int nFAILURE_NO_AUDIO_INPUT = 1007;

// Reads the next sizeof(T) bytes of the block, so T must have the size of the value that was
// posted and the reads must follow the posting order. Without a block the result is the
// value-initialised T: zero, false or null.
template <typename T>
T TakeRaw(CMarshaler* pMarshaler)
{
    T value{};
    if (pMarshaler != nullptr)
    {
        pMarshaler->Extract(&value, sizeof(T));
    }
    return value;
}

// Text counterpart of TakeRaw, bound to the same reading order. Without a block it gives an empty
// string.
CString TakeText(CMarshaler* pMarshaler)
{
    CString str;
    if (pMarshaler != nullptr)
    {
        *pMarshaler >> str;
    }
    return str;
}

// Packs the six arguments of a placement in order and hands them to fnPost (a post or a timer).
template <typename P>
QvResult PostPlacement(P&& fnPost, void* pCall, const CString& rstrNumber, const CString& rstrName, bool bReserved,
                       bool bLog, bool bRequestServerCallback)
{
    // The flags travel as one byte each. UnpackPlacement reads the same six values with the same
    // types in the same order, so a change here has to be made there too.
    return EventDrivenPosting::PackAndPost(fnPost, pCall, rstrNumber, rstrName, static_cast<uint8_t>(bReserved),
                                           static_cast<uint8_t>(bLog), static_cast<uint8_t>(bRequestServerCallback));
}

// A placement as it travels through the message queue or waits in the postponement timer. The
// defaults describe a placement without a call, which the timer handler tests for.
struct SPlacement
{
    CZezuzDualModeCall* pCall = nullptr;
    CString strNumber;
    CString strName;
    bool bReserved = false;
    bool bLog = false;
    bool bRequestServerCallback = false;
};

SPlacement UnpackPlacement(CMarshaler* p)
{
    // Filled by separate statements because each read consumes part of the block. Reading inside
    // one argument list would leave the order to the compiler, since C++ does not fix the
    // evaluation order of function arguments.
    SPlacement st;
    st.pCall = static_cast<CZezuzDualModeCall*>(TakeRaw<void*>(p));
    st.strNumber = TakeText(p);
    st.strName = TakeText(p);
    st.bReserved = TakeRaw<uint8_t>(p) != 0;
    st.bLog = TakeRaw<uint8_t>(p) != 0;
    st.bRequestServerCallback = TakeRaw<uint8_t>(p) != 0;
    return st;
}
}  // namespace

// The network state starts at 0, so MakeCallA refuses ordinary calls with 1002 until
// EvSipNetworkFound raises it.
CZezuzDualModeCallManager::CZezuzDualModeCallManager()
    : m_pMgr(nullptr),
      m_pNetworkControllerMgr(nullptr),
      m_pAudioControl(nullptr),
      m_pSessionLog(nullptr),
      m_pSettings(nullptr),
      m_nSignalStrength(0),
      m_nNetworkPreference(0),
      m_bSipNetworkAttempt(false),
      m_eConnectedApType(0),
      m_bRingTonePlaying(false),
      m_bCallWaitingTonePlaying(false),
      m_bRequestServerCallback(false),
      m_nGsmRegistrationStatus(0),
      m_eNetworkState(0),
      m_eCallsNetworkMode(0),
      m_bTransferToCallInProgress(false),
      m_bTransferRetried(false)
{
}

CZezuzDualModeCallManager::~CZezuzDualModeCallManager()
{
    m_spUserConfig.Reset(nullptr);
    m_spActivation.Reset(nullptr);
}

QvResult CZezuzDualModeCallManager::Initialize(ISceUserConfig* pUserConfig, IEComUnknown* pServicingThread,
                                               IZezuzDualModeCallManagerMgr* pMgr,
                                               IZezuzDualModeCallManagerNetworkControllerMgr* pNetworkControllerMgr,
                                               ICallAudioControl* pAudioControl, CSessionLog* pSessionLog,
                                               CZezuzSettings* pSettings)
{
    // Checked before anything is stored, so a rejected Initialize leaves the members as the
    // constructor set them.
    if (pUserConfig == nullptr || pServicingThread == nullptr || pMgr == nullptr || pNetworkControllerMgr == nullptr ||
        pAudioControl == nullptr || pSessionLog == nullptr || pSettings == nullptr)
    {
        QvTrace2(0, &g_stZevCall, "CZezuzDualModeCallManager(%p)::Initialize-Arguments cannot be NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_spUserConfig.Reset(pUserConfig);
    m_pMgr = pMgr;
    m_pNetworkControllerMgr = pNetworkControllerMgr;
    m_pAudioControl = pAudioControl;
    m_pSessionLog = pSessionLog;
    m_pSettings = pSettings;
    // Only the value 1 is taken over; with another setting the member keeps its 0. The member
    // later decides which code ReportPlacementFailure sends.
    if (m_pSettings->GetNetworkPreference() == 1)
    {
        m_nNetworkPreference = 1;
    }
    QvResult res = pServicingThread->QueryIf(&IID_IActivationService, m_spActivation.Receive());
    QvAssert(((int32_t)res >= 0));
    if (QV_FAILED(res))
    {
        return res;
    }
    // Binds the object to the servicing thread. It comes before SetManager, so that no incoming
    // call is announced to a manager that has no thread yet, and a failure up to here returns
    // without having registered with the call handler.
    res = Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    // A missing handler does not fail Initialize: the manager then runs without being registered
    // for incoming calls.
    if (const CSharedPtr<IUaSspCallHandler> spHandler = GetCallHandler())
    {
        spHandler->SetManager(this);
        // Every OPTIONS gets the media capabilities, which add nothing to the call's own: the
        // client engine answers them without a call or a media session here.
        spHandler->SetOptionsAnsweredFromCapabilities(true);
    }
    // Turns off reliable provisional responses and the UPDATE method for the calls made with this
    // user configuration. If the interface is missing, only the assertion notices and Initialize
    // still succeeds.
    CSharedPtr<IUaSspCallConfig> spCallConfig;
    if (QV_SUCCEEDED(m_spUserConfig->QueryIf(&IID_IUaSspCallConfig, spCallConfig.Receive())) &&
        spCallConfig.Get() != nullptr)
    {
        spCallConfig->SetReliable1xxConfig(IUaSspCallConfig::eREL1XX_DISABLED);
        spCallConfig->SetUpdateConfig(IUaSspCallConfig::eUPDATE_DISABLED);
    }
    else
    {
        QvAssert(spCallConfig.Get() != nullptr);
    }
    return resS_OK;
}

// Fetches the handler anew through the core configuration instead of keeping it in a member. Both
// failures give an empty pointer, which Initialize and ReleasionFirstStep test before use.
CSharedPtr<IUaSspCallHandler> CZezuzDualModeCallManager::GetCallHandler()
{
    CSharedPtr<ISceCoreConfig> spCoreConfig;
    if (QV_FAILED(CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, spCoreConfig.Receive())) ||
        spCoreConfig.Get() == nullptr)
    {
        return {};
    }
    IUaSspCallHandler* pHandler = nullptr;
    if (QV_FAILED(spCoreConfig->GetHandlerInterface(&IID_IUaSspCallHandler, reinterpret_cast<void**>(&pHandler))))
    {
        return {};
    }
    return AdoptShared(pHandler);
}

// The engine stops: a hang-up still waiting for its answer (a BYE nobody answers, a CANCEL whose
// INVITE never gets its final response: 32 s each) ends now, with its media, instead of outliving
// the engine's shutdown.
void CZezuzDualModeCallManager::EndSipCallNow(CZezuzDualModeCall& rCall)
{
    // A call without a SIP side has nothing to wait for and is left alone.
    CZezuzSipCall* pSipCall = rCall.GetSipCall();
    if (pSipCall != nullptr)
    {
        pSipCall->EndNow();
    }
}

void CZezuzDualModeCallManager::ReleasionFirstStep()
{
    // Dropped first: from here on MakeCallA fails its m_spUserConfig test and creates no new SIP
    // call while the lists are being emptied.
    m_spUserConfig.Reset(nullptr);
    if (const CSharedPtr<IUaSspCallHandler> spHandler = GetCallHandler())
    {
        spHandler->SetManager(nullptr);
        spHandler->SetOptionsAnsweredFromCapabilities(false);
    }
    // A postponed placement is dropped with its call (the timer's stop hands the block back).
    StopTimer(uTIMER_POSTPONED_CALL);
    // The member list is emptied before the calls are ended, and the copy is walked instead. A
    // call that ends during the walk therefore cannot shift the remaining entries.
    CVector<CZezuzDualModeCall*> vpCalls = m_vpCalls;
    m_vpCalls.Erase(0, m_vpCalls.GetSize());
    for (unsigned i = 0; i < vpCalls.GetSize(); ++i)
    {
        // Detach comes before Terminate, so the end is not reported back to a manager that is
        // shutting down. EndSipCallNow then cuts short the wait that Terminate may have started.
        vpCalls[i]->Detach();
        vpCalls[i]->Terminate(true, eCALL_TERMINATED_NORMAL);
        EndSipCallNow(*vpCalls[i]);
    }
    // Calls whose end was reported but whose SIP side still waits go the same way: nothing of a
    // call outlives the engine, whose client engine and its dialogs are torn down after it.
    CVector<CZezuzDualModeCall*> vpEnding = m_vpEndingCalls;
    m_vpEndingCalls.Erase(0, m_vpEndingCalls.GetSize());
    for (unsigned i = 0; i < vpEnding.GetSize(); ++i)
    {
        // The watcher is cleared before the SIP side is ended, because the end can make the call
        // go, and it would then call EvCallGoneA on this manager.
        vpEnding[i]->SetEndWatcher(nullptr);
        EndSipCallNow(*vpEnding[i]);
    }
    // The base class step comes last, after the timer is stopped and both lists are empty.
    CEventDriven::ReleasionFirstStep();
}

// ---------------------------------------------------------------------------------------------
// Commands of the facade

void CZezuzDualModeCallManager::MakeCallA(const CString& rstrNumber, const CString& rstrName, void*& rpCall,
                                          bool bReserved, bool bLog, bool bRequestServerCallback)
{
    const bool bAudioInput = m_pAudioControl != nullptr && m_pAudioControl->IsAudioInputAvailable();
    rpCall = nullptr;
    // A server callback is placed in cellular mode and needs neither the SIP network nor the user
    // configuration. For example, with network state 0 an ordinary call is refused here, while one
    // with bRequestServerCallback set goes on to the audio test.
    const bool bCanCreate = bRequestServerCallback || (m_eNetworkState.load() != 0 && m_spUserConfig != nullptr);
    if (!bCanCreate)
    {
        QvTrace2(0, &g_stZevCall,
                 "CZezuzDualModeCallManager(%p)::InternalMakeCallA-ERROR Can not createSip call: m_eNetworkState = "
                 "%i, m_spUserConfig = %p, bRequestServerCallback = %i",
                 static_cast<void*>(this), m_eNetworkState.load(), static_cast<void*>(m_spUserConfig.Get()),
                 bRequestServerCallback ? 1 : 0);
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvFailed(nullptr, rstrNumber.CStr(), bAudioInput ? nFAILURE_NO_NETWORK : nFAILURE_NO_AUDIO_INPUT,
                             nullptr);
        }
        return;
    }
    if (!bAudioInput)
    {
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvFailed(nullptr, rstrNumber.CStr(), nFAILURE_NO_AUDIO_INPUT, nullptr);
        }
        return;
    }
    // The call gets this manager in both of its manager roles. With bLog false it gets no session
    // log, so that this one call leaves no record.
    CZezuzDualModeCall* pCall = new (std::nothrow) CZezuzDualModeCall(
        this, this, m_pAudioControl, m_spUserConfig.Get(), m_spActivation.Get(), bLog ? m_pSessionLog : nullptr,
        bRequestServerCallback ? CZezuzDualModeCall::eGSM_NETWORK : CZezuzDualModeCall::eSIP_NETWORK, m_pSettings);
    if (pCall == nullptr)
    {
        return;
    }
    // Taken before the post: once the message is queued, the servicing thread may already place
    // the call, fail and release it, so pCall must not be touched after a successful post.
    rpCall = pCall->GetHandle();
    const QvResult res =
        PostPlacement([this](CMarshaler* pParameters) { return PostMessage(false, eMSG_MAKE_CALL, pParameters); },
                      pCall, rstrNumber, rstrName, bReserved, bLog, bRequestServerCallback);
    if (QV_FAILED(res))
    {
        // Not placed: the call releases itself on its thread.
        pCall->FinalizeAndReleaseA();
        rpCall = nullptr;
    }
}

namespace
{
// Posts the call's handle and the values without waiting; a post that fails is traced.
template <typename... A>
void PostCallAndValues(const CEventDriven& rTarget, unsigned uMessage, void* pCall, const A&... args)
{
    // The false means the poster does not wait, so a command returns before it has been carried
    // out. Its outcome reaches the facade later as an event, and a failed post is visible only in
    // the trace.
    const QvResult res = EventDrivenPosting::Post(rTarget, false, uMessage, pCall, args...);
    if (QV_FAILED(res))
    {
        QvTrace4(0, &g_stZevCall, "CZezuzDualModeCallManager(%p)::Post-Message %u not posted (%x).",
                 static_cast<const void*>(&rTarget), uMessage, res);
    }
}
}  // namespace

void CZezuzDualModeCallManager::EndCallA(void* pCall, ECallTerminatedReason eReason)
{
    // Sent with a fixed width of 32 bits, because the handler reads the reason back as uint32_t.
    const uint32_t u = static_cast<uint32_t>(eReason);
    PostCallAndValues(*this, eMSG_END_CALL, pCall, u);
}

void CZezuzDualModeCallManager::AnswerCallA(void* pCall)
{
    PostCallAndValues(*this, eMSG_ANSWER_CALL, pCall);
}

void CZezuzDualModeCallManager::SendDtmfA(void* pCall, const CString& rstrDigits)
{
    PostCallAndValues(*this, eMSG_SEND_DTMF, pCall, rstrDigits);
}

void CZezuzDualModeCallManager::HoldA(void* pCall)
{
    PostCallAndValues(*this, eMSG_HOLD, pCall);
}

void CZezuzDualModeCallManager::ResumeA(void* pCall)
{
    PostCallAndValues(*this, eMSG_RESUME, pCall);
}

void CZezuzDualModeCallManager::TransferA(void* pCall, const CString& rstrTarget)
{
    // Both TransferA overloads share one message. The leading number tells InternalTransferA what
    // follows the call's handle: 1 for a target text, 2 for the handle of a second call.
    EventDrivenPosting::PostReport(*this, eMSG_TRANSFER, static_cast<uint32_t>(1), pCall, rstrTarget);
}

void CZezuzDualModeCallManager::TransferA(void* pCall, void* pTargetCall)
{
    EventDrivenPosting::PostReport(*this, eMSG_TRANSFER, static_cast<uint32_t>(2), pCall, pTargetCall);
}

// ---------------------------------------------------------------------------------------------
// Message handlers

void CZezuzDualModeCallManager::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // Checks the parameter block for the class's own messages. A message numbered above
    // eMSG_TRANSFER skips this check, so a new one that needs a block has to be numbered below it
    // or the bound raised.
    if (uMessage <= eMSG_TRANSFER)
    {
        if (uMessage == eMSG_GSM_CALL_TERMINATION)
        {
            QvAssert(pParameters == __null);
        }
        else
        {
            QvAssert(pParameters != __null);
            if (pParameters == nullptr)
            {
                return;
            }
        }
    }
    switch (uMessage)
    {
    case eMSG_MAKE_CALL:
    {
        // This message carries the call's own pointer and not its handle, because the call is not
        // in the list yet and FindListed could not find it.
        SPlacement st = UnpackPlacement(pParameters);
        InternalMakeCallA(st.pCall, st.strNumber, st.strName, st.bReserved, st.bLog, st.bRequestServerCallback);
        break;
    }
    case eMSG_MAKE_CONTROL_CALL:
    {
        const CString strTarget = TakeText(pParameters);
        ECallType eType = eGSM_CALL;
        // The call type is optional in the block: with only a target text, the type stays
        // eGSM_CALL.
        if (!pParameters->IsEmpty())
        {
            eType = static_cast<ECallType>(TakeRaw<int32_t>(pParameters));
        }
        InternalMakeControlCallA(strTarget, eType);
        break;
    }
    case eMSG_END_CALL:
    {
        // The handle is looked up now and not when the command was posted. If the call has left
        // the list in between, FindListed gives null and the Internal... handler ignores the
        // command.
        CZezuzDualModeCall* pCall = FindListed(TakeRaw<void*>(pParameters));
        const uint32_t uReason = TakeRaw<uint32_t>(pParameters);
        InternalEndCallA(pCall, static_cast<ECallTerminatedReason>(uReason));
        break;
    }
    case eMSG_ANSWER_CALL: InternalAnswerCallA(FindListed(TakeRaw<void*>(pParameters))); break;
    case eMSG_NEW_GSM_INCOMING_CALL:
    {
        // These are the addresses of the poster's own variables. They are valid here because
        // EvNewGsmIncomingCall posts with waiting on and does not return before this handler is
        // done.
        auto* pInfo = TakeRaw<const IGsmCall::SGsmCallInfo*>(pParameters);
        auto** ppCallMgr = TakeRaw<IGsmCallMgr**>(pParameters);
        InternalEvNewGsmIncomingCall(pInfo, ppCallMgr);
        break;
    }
    case eMSG_NEW_GSM_OUTGOING_CALL: InternalEvNewGsmOutgoingCall(TakeText(pParameters)); break;
    case eMSG_GSM_CALL_TERMINATION: InternalEvGsmCallTermination(); break;
    case eMSG_SIGNAL_STRENGTH: m_nSignalStrength = TakeRaw<int32_t>(pParameters); break;
    case eMSG_GSM_REGISTRATION_STATUS: m_nGsmRegistrationStatus = TakeRaw<int32_t>(pParameters); break;
    case eMSG_SEND_DTMF:
    {
        // Handle first, digits second, in two statements: both reads consume the same block and
        // must follow the order in which SendDtmfA packed them.
        CZezuzDualModeCall* pCall = FindListed(TakeRaw<void*>(pParameters));
        InternalSendDtmfA(pCall, TakeText(pParameters));
        break;
    }
    case eMSG_HOLD: InternalHoldA(FindListed(TakeRaw<void*>(pParameters))); break;
    case eMSG_RESUME: InternalResumeA(FindListed(TakeRaw<void*>(pParameters))); break;
    case eMSG_TRANSFER: InternalTransferA(pParameters); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// Carries out a placement that arrives by message or from the postponement timer. It either
// postpones the call again, lists it once MakeCall succeeded, or reports the failure under the
// call's handle.
void CZezuzDualModeCallManager::InternalMakeCallA(CZezuzDualModeCall* pCall, const CString& rstrNumber,
                                                  const CString& rstrName, bool bReserved, bool bLog,
                                                  bool bRequestServerCallback)
{
    // A failed set-up releases the call: its handle is taken first.
    void* const pvHandle = pCall->GetHandle();
    m_bRequestServerCallback = bRequestServerCallback;
    // At most one other call may be listed, so the new one becomes the second at most. With two
    // calls listed the test fails, and the new call is terminated and reported as failed.
    if (m_pSettings != nullptr && m_pSessionLog != nullptr && m_vpCalls.GetSize() <= 1)
    {
        // While a SIP network is being tried, the placement waits in a timer that holds the packed
        // arguments. The timer handler clears m_bSipNetworkAttempt before coming back here, which
        // keeps the same placement from being postponed over and over.
        if (m_bSipNetworkAttempt)
        {
            const QvResult res = PostPlacement(
                [this](CMarshaler* pBlock) {
                    return StartTimer(uTIMER_POSTPONED_CALL, uPOSTPONE_MS, pBlock, ITimerService::ePERIODICITY_ONCE);
                },
                pCall, rstrNumber, rstrName, bReserved, bLog, bRequestServerCallback);
            if (QV_SUCCEEDED(res))
            {
                QvTrace4(0, &g_stZevCall, "CZezuzDualModeCallManager(%p)::InternalMakeCallA-Postponed",
                         static_cast<void*>(this));
                return;
            }
            // Without a timer the placement goes ahead at once.
        }
        // The remote party is left empty at this point; the number and name follow with MakeCall.
        if (QV_SUCCEEDED(pCall->Initialize(true, CString())))
        {
            const int32_t eMode =
                bRequestServerCallback ? CZezuzDualModeCall::eGSM_NETWORK : CZezuzDualModeCall::eSIP_NETWORK;
            SetCallsNetworkMode(eMode);
            // The call is not listed yet, hence the + 1: with one call in the list, the audio
            // control is told 2.
            m_pAudioControl->EvMediaEstablishmentInProgress(eMode, m_vpCalls.GetSize() + 1, false);
            if (QV_SUCCEEDED(pCall->MakeCall(rstrNumber, rstrName, bReserved)))
            {
                // Listed only after MakeCall succeeded. If the call reports a failure during
                // MakeCall, EvFailedA finds it unlisted and drops the report, so the facade gets a
                // single EvFailed, from ReportPlacementFailure.
                m_vpCalls.Insert(0, pCall);
                NotifyCallCount();
                return;
            }
            // The audio state and network mode are taken back only if no other call is listed.
            // With one in progress, the failed second placement must not end the media of the
            // first.
            if (m_vpCalls.GetSize() == 0)
            {
                m_pAudioControl->EvAllMediaStreamsTerminated();
                SetCallsNetworkMode(0);
            }
        }
        // Reached when either Initialize or MakeCall failed. The call may have released itself by
        // now, which is why the handle saved at the top is used and not pCall.
        ReportPlacementFailure(pvHandle, rstrNumber);
        return;
    }
    QvTrace2(0, &g_stZevCall,
             "CZezuzDualModeCallManager(%p)::InternalMakeCallA-ERROR Can not create call without settings or session "
             "log or, call already in progress.",
             static_cast<void*>(this));
    pCall->Terminate(false, eCALL_TERMINATED_NORMAL);
    ReportPlacementFailure(pvHandle, rstrNumber);
}

// Takes the handle instead of the call, since the call may already be gone. With a network
// preference of 1 the failure counts as a missing network (1002), otherwise as a failed placement
// (1004).
void CZezuzDualModeCallManager::ReportPlacementFailure(void* pvHandle, const CString& rstrNumber)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvFailed(pvHandle, rstrNumber.CStr(),
                         m_nNetworkPreference == 1 ? nFAILURE_NO_NETWORK : nFAILURE_PLACEMENT, nullptr);
    }
}

// Does not look at bStopped for the placement timer: expiry and an early stop take the same path.
// That is why StopTimer is enough for EvSipNetworkFound to get a waiting call placed.
void CZezuzDualModeCallManager::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId != uTIMER_POSTPONED_CALL)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // Cleared before InternalMakeCallA runs, which would otherwise put the placement straight back
    // into the timer.
    m_bSipNetworkAttempt = false;
    CMarshaler* pBlock = static_cast<CMarshaler*>(pOpaque);
    if (pBlock == nullptr)
    {
        return;
    }
    SPlacement st = UnpackPlacement(pBlock);
    // The timer handed the block over, so it goes back to the pool here. The values were copied
    // into st beforehand, and the early return below therefore leaks nothing of it.
    CPool<CMarshaler>::Delete(pBlock);
    // ReleasionFirstStep stops the timer too, and this test keeps that stop from placing a call.
    if (IsReleaseStarted() || m_pMgr == nullptr || st.pCall == nullptr)
    {
        // The manager is going away: the waiting call is dropped unreported.
        if (st.pCall != nullptr)
        {
            st.pCall->Terminate(true, eCALL_TERMINATED_NORMAL);
        }
        return;
    }
    InternalMakeCallA(st.pCall, st.strNumber, st.strName, st.bReserved, st.bLog, st.bRequestServerCallback);
}

// Places a cellular call that stays outside the list: it gets no manager, so it neither counts as
// a current call nor sends events to the facade. It is refused while any call is listed.
void CZezuzDualModeCallManager::InternalMakeControlCallA(const CString& rstrTarget, ECallType eType)
{
    QvAssert(eType == eGSM_CALL);
    QvAssert(m_pSettings != __null);
    if (eType != eGSM_CALL || m_pSettings == nullptr)
    {
        return;
    }
    if (m_vpCalls.GetSize() != 0)
    {
        QvTrace2(0, &g_stZevCall,
                 "CZezuzDualModeCallManager(%p)::InternalMakeControlCallA-ERROR Cannot create call because a call is "
                 "already in progress.",
                 static_cast<void*>(this));
        return;
    }
    CZezuzDualModeCall* pCall = new (std::nothrow) CZezuzDualModeCall(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, CZezuzDualModeCall::eGSM_NETWORK, m_pSettings);
    if (pCall != nullptr && QV_SUCCEEDED(pCall->Initialize(false, CString())))
    {
        if (QV_FAILED(pCall->MakeDirectGsmCall(rstrTarget)))
        {
            // The stub never places it: the unlisted call is dropped.
            pCall->Terminate(true, eCALL_TERMINATED_NORMAL);
        }
    }
}

void CZezuzDualModeCallManager::InternalEndCallA(CZezuzDualModeCall* pCall, ECallTerminatedReason eReason)
{
    if (pCall != nullptr)
    {
        pCall->Terminate(false, eReason);
    }
}

void CZezuzDualModeCallManager::InternalAnswerCallA(CZezuzDualModeCall* pCall)
{
    if (pCall != nullptr)
    {
        // Answer runs before the tone is stopped, so StopRingTone judges the list and the ringing
        // states as they are after answering.
        pCall->Answer();
        StopRingTone(pCall);
    }
}

void CZezuzDualModeCallManager::InternalSendDtmfA(CZezuzDualModeCall* pCall, const CString& rstrDigits)
{
    if (pCall != nullptr)
    {
        pCall->SendDtmf(rstrDigits);
    }
}

void CZezuzDualModeCallManager::InternalHoldA(CZezuzDualModeCall* pCall)
{
    if (pCall != nullptr)
    {
        pCall->Hold();
    }
}

void CZezuzDualModeCallManager::InternalResumeA(CZezuzDualModeCall* pCall)
{
    if (pCall != nullptr)
    {
        pCall->Resume();
    }
}

void CZezuzDualModeCallManager::InternalTransferA(CMarshaler* pParameters)
{
    const uint32_t uOverload = TakeRaw<uint32_t>(pParameters);
    QvAssert(uOverload != 0);
    // Read before the branch, because the handle follows the overload number in both forms of the
    // message.
    CZezuzDualModeCall* pCall = FindListed(TakeRaw<void*>(pParameters));
    // Handles of calls that already ended are ignored, like those of every other command.
    if (uOverload == 1)
    {
        const CString strTarget = TakeText(pParameters);
        m_bTransferToCallInProgress = false;
        m_bTransferRetried = false;
        if (pCall != nullptr)
        {
            pCall->Transfer(strTarget);
        }
    }
    else if (uOverload == 2)
    {
        CZezuzDualModeCall* pTarget = FindListed(TakeRaw<void*>(pParameters));
        // Remembered for EvTransferorTransferResult, which may retry a failed transfer from the
        // other side only when the target was a call and not a text. Each new transfer command
        // also clears the retry mark, giving it one retry of its own.
        m_bTransferToCallInProgress = true;
        m_bTransferRetried = false;
        // Both calls must still be listed and must differ; transferring a call to itself is
        // ignored.
        if (pCall != nullptr && pTarget != nullptr && pCall != pTarget)
        {
            pCall->Transfer(pTarget);
        }
    }
}

void CZezuzDualModeCallManager::InternalEvNewGsmIncomingCall(const IGsmCall::SGsmCallInfo* pInfo,
                                                             IGsmCallMgr** ppCallMgr)
{
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        // The cellular call is announced with the number of calls currently listed. No call object
        // is made for it, and the poster gets a null call manager back.
        m_pMgr->EvNewPrivateGsmCall(pInfo->strNumber.CStr(), m_vpCalls.GetSize());
    }
    if (ppCallMgr != nullptr)
    {
        *ppCallMgr = nullptr;
    }
}

void CZezuzDualModeCallManager::InternalEvNewGsmOutgoingCall(const CString& rstrNumber)
{
    // Walks a copy because Terminate can lead to RemoveCall, which would shift the indexes of
    // m_vpCalls during the loop.
    CVector<CZezuzDualModeCall*> vpCalls = m_vpCalls;
    for (unsigned i = 0; i < vpCalls.GetSize(); ++i)
    {
        if (vpCalls[i]->GetNetworkMode() == CZezuzDualModeCall::eSIP_NETWORK && IsListed(vpCalls[i]))
        {
            vpCalls[i]->Terminate(false, eCALL_TERMINATED_NORMAL);
        }
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvNewOutgoingGsmCall(rstrNumber.CStr());
    }
}

void CZezuzDualModeCallManager::InternalEvGsmCallTermination()
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvGsmCallTermination();
    }
}

// ---------------------------------------------------------------------------------------------
// Events of the calls

void CZezuzDualModeCallManager::EvCalledA(CZezuzDualModeCall* pCall, const char* pszPeer, const char* pszDisplayName)
{
    const bool bAudioInput = m_pAudioControl != nullptr && m_pAudioControl->IsAudioInputAvailable();
    const unsigned uSize = m_vpCalls.GetSize();
    bool bAdmitted = false;
    if (bAudioInput)
    {
        // EvNewCallObject inserts at index 0, so the call being announced is expected there. A
        // size of 1 means that no other call is in progress.
        if (uSize == 1 && m_vpCalls[0] == pCall)
        {
            bAdmitted = true;
        }
        // A call still ringing holds the line as an established one does: the next caller waits
        // rather than being refused for as long as the first one rings.
        else if (uSize == 2 && m_pSettings != nullptr && m_pSettings->IsCallWaitingEnabled() && m_vpCalls[0] == pCall &&
                 m_vpCalls[1]->GetNetworkMode() == CZezuzDualModeCall::eSIP_NETWORK &&
                 (m_vpCalls[1]->IsActive() || m_vpCalls[1]->IsRinging()))
        {
            bAdmitted = true;
        }
    }
    if (!bAdmitted)
    {
        // EvTerminatedA recognises both reasons and does not pass them on, as the facade was not
        // told of this call.
        pCall->Terminate(false, bAudioInput ? eCALL_TERMINATED_CALL_IN_PROGRESS : eCALL_TERMINATED_NO_AUDIO_INPUT);
        return;
    }
    if (pCall->GetNetworkMode() == CZezuzDualModeCall::eSIP_NETWORK && m_pMgr != nullptr)
    {
        // An only call rings, a second one gets the call-waiting tone. The flags record which tone
        // was started, so that StopRingTone stops that one.
        if (uSize == 1)
        {
            m_pMgr->EvPlayRingTone(true);
            m_bRingTonePlaying = true;
        }
        else
        {
            m_pMgr->EvPlayCallWaitingTone(true);
            m_bCallWaitingTonePlaying = true;
        }
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvCalled(pCall->GetHandle(), pszPeer, pszDisplayName, GetCallType(pCall));
    }
}

void CZezuzDualModeCallManager::EvRemotePartyUpdateA(CZezuzDualModeCall* pCall, const char* pszPeer)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvRemotePartyUpdate(pCall->GetHandle(), pszPeer);
    }
}

void CZezuzDualModeCallManager::EvProgressA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bEarlyMedia)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvProgress(pCall->GetHandle(), pszPeer, GetCallType(pCall), bEarlyMedia);
    }
}

void CZezuzDualModeCallManager::EvAnsweredA(CZezuzDualModeCall* pCall, const char* pszPeer)
{
    // An outgoing call is listed only after MakeCall returned, and a call that has ended is no
    // longer listed; reports from either are dropped here.
    if (!IsListed(pCall))
    {
        return;
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvAnswered(pCall->GetHandle(), pszPeer);
    }
}

// True when the two newest calls have both ended but at least one report is still to come.
// EvFailedA and EvTerminatedA then only take the call out of the list, without tone, audio or
// facade events.
bool CZezuzDualModeCallManager::BothFirstCallsIdle() const
{
    return m_vpCalls.GetSize() > 1 && m_vpCalls[0]->IsIdle() && m_vpCalls[1]->IsIdle();
}

void CZezuzDualModeCallManager::EvFailedA(CZezuzDualModeCall* pCall, const char* pszPeer, int nCode,
                                          const char* pszReasonPhrase)
{
    // A call not yet listed is an outgoing call whose placement reports its own failure.
    if (!IsListed(pCall))
    {
        return;
    }
    // A failure with no peer, or with the placeholder for an unknown one, is not shown to the
    // facade. The call is still removed below.
    if (!BothFirstCallsIdle() && pszPeer != nullptr && pszPeer[0] != '\0' &&
        strcmp(pszPeer, CZezuzDualModeCall::ms_szUNKNOWN_URI) != 0)
    {
        // Comes before RemoveCall, because StopRingTone looks at the list with the ending call
        // still in it.
        StopRingTone(pCall);
        // The failing call still counts, so a size of 1 means it is the last one and the audio can
        // be shut down.
        if (m_vpCalls.GetSize() == 1 && m_pAudioControl != nullptr)
        {
            m_pAudioControl->EvAllMediaStreamsTerminated();
        }
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvFailed(pCall->GetHandle(), pszPeer, nCode, pszReasonPhrase);
        }
    }
    // Last step, as it cuts the call's link to this manager and changes the count tested above.
    RemoveCall(pCall);
}

void CZezuzDualModeCallManager::EvTerminatedA(CZezuzDualModeCall* pCall, const char* pszPeer,
                                              ECallTerminatedReason eReason)
{
    // The list is used without a lock here, so the report has to come in on the servicing thread.
    QvAssert(IsCurrentExecutionContext());
    if (!IsListed(pCall))
    {
        return;
    }
    if (!BothFirstCallsIdle())
    {
        StopRingTone(pCall);
        if (m_vpCalls.GetSize() == 1 && m_pAudioControl != nullptr)
        {
            m_pAudioControl->EvAllMediaStreamsTerminated();
        }
        // Calls ended for these two reasons were refused in EvCalledA before the facade heard of
        // them; an end event would name a handle it does not know.
        if (eReason != eCALL_TERMINATED_NO_AUDIO_INPUT && eReason != eCALL_TERMINATED_CALL_IN_PROGRESS &&
            m_pMgr != nullptr)
        {
            m_pMgr->EvTerminated(pCall->GetHandle(), pszPeer, eReason);
        }
    }
    RemoveCall(pCall);
}

void CZezuzDualModeCallManager::EvCallEstablishedA(CZezuzDualModeCall* pCall, const char* pszPeer, bool bReport)
{
    if (bReport && m_pMgr != nullptr)
    {
        m_pMgr->EvCallEstablished(pCall->GetHandle(), pszPeer);
    }
}

// Handles an INVITE that asks to take over an existing dialog. The listed call that owns the
// replaced dialog takes over the new SIP leg and lives on with its handle, while the call object
// made for the INVITE is ended.
void CZezuzDualModeCallManager::EvReplaces(CZezuzDualModeCall* pNewCall, IUaSspCall* pReplaced, const CNameAddr& rFrom,
                                           const CNameAddr& rTo)
{
    const unsigned uSize = m_vpCalls.GetSize();
    unsigned uIndex = 0;
    for (; uIndex < uSize; ++uIndex)
    {
        CZezuzDualModeCall* pCall = m_vpCalls[uIndex];
        // The new call is skipped, since it is in the list as well and must not be taken for the
        // one being replaced.
        if (pCall != pNewCall && pCall->GetSipCall() != nullptr && pReplaced != nullptr &&
            pCall->GetSipCall()->GetUaSspCall() == pReplaced)
        {
            break;
        }
    }
    // An index equal to the size means that the search found no call.
    if (uIndex != uSize && pNewCall->GetSipCall() != nullptr)
    {
        // The new leg is handed over before the new call is terminated with
        // eCALL_TERMINATED_REPLACED, while its SIP call can still be reached.
        m_vpCalls[uIndex]->GetSipCall()->ReplaceCall(pNewCall->GetSipCall()->GetUaSspCall(), rFrom, rTo);
        pNewCall->Terminate(false, eCALL_TERMINATED_REPLACED);
    }
    else if (pNewCall->GetSipCall() != nullptr)
    {
        // No dialog of ours to replace: the INVITE is answered as RFC 3891 asks instead of being
        // left without an answer; the call ends on the SIP call's report.
        pNewCall->GetSipCall()->Reject(481, nullptr);
    }
    // Terminate may already have taken the call out through EvTerminatedA; RemoveCall then finds
    // no index and erases nothing.
    RemoveCall(pNewCall);
}

void CZezuzDualModeCallManager::EvConnectionDtmfsSent()
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvConnectionDtmfsSent();
    }
}

void CZezuzDualModeCallManager::EvInviteFinalResponseReceived(const CSipPacket* pResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInviteFinalResponseReceived(pResponse);
    }
}

void CZezuzDualModeCallManager::EvTransfereeTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransfereeTransferResult(pCall->GetHandle(), eResult);
    }
}

void CZezuzDualModeCallManager::EvTransferorTransferResult(CZezuzDualModeCall* pCall, ETransferResult eResult,
                                                           uint16_t uStatusCode)
{
    // Retries a failed call-to-call transfer once, from the other call's side. The SIP codes 486,
    // 600 and 603 mean busy or declined, where asking from the other side would not help, so they
    // go straight to the facade. A failure with 404, for example, is retried the first time and
    // reported the second time, because m_bTransferRetried is then set.
    if (m_bTransferToCallInProgress && eResult == eTRANSFER_RESULT_FAILED && uStatusCode != 486 && uStatusCode != 600 &&
        uStatusCode != 603 && !m_bTransferRetried)
    {
        m_bTransferRetried = true;
        const unsigned uIndex = FindCall(pCall);
        // The other call may have ended meanwhile: without exactly the two calls there is nothing
        // to retry and the failure goes to the facade.
        if (uIndex != m_vpCalls.GetSize() && m_vpCalls.GetSize() == 2)
        {
            // With two calls the other one is at the opposite index: a failed call at 1 gives the
            // call at 0. The roles are swapped, and the return keeps the first failure from the
            // facade until the retry has its result.
            CZezuzDualModeCall* pOther = m_vpCalls[uIndex == 0 ? 1 : 0];
            pOther->Transfer(pCall);
            return;
        }
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransferorTransferResult(pCall->GetHandle(), eResult);
    }
}

// Stops the tone that belongs to the state before pCall was answered or ended. It expects pCall to
// be still in the list.
void CZezuzDualModeCallManager::StopRingTone(CZezuzDualModeCall* pCall)
{
    if (pCall == nullptr || pCall->GetNetworkMode() != CZezuzDualModeCall::eSIP_NETWORK || m_pMgr == nullptr)
    {
        return;
    }
    // The call-waiting tone is looked at first, and a ring tone started earlier is left on in that
    // case, because the first caller may still be ringing.
    if (m_bCallWaitingTonePlaying)
    {
        m_pMgr->EvPlayCallWaitingTone(false);
        m_bCallWaitingTonePlaying = false;
        // The older call ended while the newer one still waits: what was a waiting call is now the
        // one that rings, so the ring tone replaces the waiting tone. If pCall is itself the call
        // at index 0, nothing is left to ring for.
        if (m_vpCalls.GetSize() == 2 && m_vpCalls[0]->IsRinging() && m_vpCalls[0] != pCall)
        {
            m_pMgr->EvPlayRingTone(true);
            m_bRingTonePlaying = true;
        }
    }
    else if (m_bRingTonePlaying)
    {
        m_pMgr->EvPlayRingTone(false);
        m_bRingTonePlaying = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Cellular events (nothing raises them on this platform)

void CZezuzDualModeCallManager::EvNewGsmIncomingCall(const IGsmCall::SGsmCallInfo& rInfo, IGsmCallMgr*& rpCallMgr)
{
    rpCallMgr = nullptr;
    const IGsmCall::SGsmCallInfo* pInfo = &rInfo;
    IGsmCallMgr** ppCallMgr = &rpCallMgr;
    // Posted with waiting on, because the message carries the addresses of local variables and of
    // the caller's arguments. The servicing thread writes the answer through ppCallMgr before Post
    // returns.
    if (QV_FAILED(EventDrivenPosting::Post(*this, true, eMSG_NEW_GSM_INCOMING_CALL, pInfo, ppCallMgr)))
    {
        return;
    }
    if (rpCallMgr != nullptr)
    {
        static_cast<CZezuzDualModeCall*>(rpCallMgr)->AttachGsmCall();
    }
}

void CZezuzDualModeCallManager::EvNewGsmOutgoingCall(const CString&, bool& rbHandled)
{
    rbHandled = false;
}

void CZezuzDualModeCallManager::EvGsmNetworkStateChange(ENetworkState eState)
{
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCallManager(%p)::EvGsmNetworkStateChange-%i", static_cast<void*>(this),
             static_cast<int>(eState));
}

void CZezuzDualModeCallManager::EvGsmCallTermination()
{
    // Posted without a block; the dispatcher asserts exactly this for eMSG_GSM_CALL_TERMINATION.
    PostMessage(false, eMSG_GSM_CALL_TERMINATION, nullptr);
}

void CZezuzDualModeCallManager::EvUpdatedSignalStrength(int nStrength)
{
    EventDrivenPosting::PostReport(*this, eMSG_SIGNAL_STRENGTH, static_cast<int32_t>(nStrength));
}

void CZezuzDualModeCallManager::EvRegistrationStatusChange(EGsmRegistrationStatus eStatus)
{
    EventDrivenPosting::PostReport(*this, eMSG_GSM_REGISTRATION_STATUS, static_cast<int32_t>(eStatus));
}

// ---------------------------------------------------------------------------------------------
// SIP network

void CZezuzDualModeCallManager::EvSipNetworkFound(EAPType eType, EAPBehaviour eBehaviour)
{
    m_eConnectedApType = eType;
    // With a network preference of 0 in the settings, the network state is not raised, so ordinary
    // calls stay refused by MakeCallA.
    if (m_pSettings != nullptr && m_pSettings->GetNetworkPreference() != 0)
    {
        m_eNetworkState = 1;
        if (eBehaviour == 1)
        {
            m_nNetworkPreference = 1;
        }
    }
    // Cleared before the timer is stopped, since the stop leads to InternalMakeCallA, which would
    // postpone the call again while the flag is set. The network state is set by then as well.
    m_bSipNetworkAttempt = false;
    // Stopping the timer places a postponed call at once.
    StopTimer(uTIMER_POSTPONED_CALL);
    if (m_pAudioControl != nullptr)
    {
        m_pAudioControl->EvChangedSipNetwork(eType);
    }
}

void CZezuzDualModeCallManager::EvSipNetworkLost(bool bSignalLost)
{
    EndSipNetwork(bSignalLost ? ESipNetworkEnd::eSIGNAL_LOST : ESipNetworkEnd::eLOST);
}

void CZezuzDualModeCallManager::EvSipNetworkStopped()
{
    EndSipNetwork(ESipNetworkEnd::eSTOPPED);
}

// Common end of the SIP network for its three causes. A lost signal goes through WiFiLost, a stop
// hangs up at once, and a plain loss terminates each call normally.
void CZezuzDualModeCallManager::EndSipNetwork(ESipNetworkEnd eEnd)
{
    // The preference survives only if the settings themselves ask for 1. A 1 that
    // EvSipNetworkFound set because of the access point's behaviour is dropped with the network.
    if (m_pSettings == nullptr || m_pSettings->GetNetworkPreference() != 1)
    {
        m_nNetworkPreference = 0;
    }
    // Each call ends and leaves the list while the copy is walked.
    CVector<CZezuzDualModeCall*> vpCalls = m_vpCalls;
    for (unsigned i = 0; i < vpCalls.GetSize(); ++i)
    {
        // Ending one call can take another out of the list, and a pointer in the copy may then be
        // stale. IsListed compares addresses without touching the object, so it has to come first.
        if (!IsListed(vpCalls[i]))
        {
            continue;
        }
        if (eEnd == ESipNetworkEnd::eSIGNAL_LOST)
        {
            vpCalls[i]->WiFiLost();
        }
        else if (eEnd == ESipNetworkEnd::eSTOPPED)
        {
            vpCalls[i]->HangUpForStop();
        }
        else
        {
            vpCalls[i]->Terminate(false, eCALL_TERMINATED_NORMAL);
        }
    }
    // After a plain loss the network state stays as it was, and new calls are still accepted.
    // After a lost signal or a stop it is 0, and MakeCallA refuses ordinary calls with 1002.
    if (eEnd != ESipNetworkEnd::eLOST)
    {
        m_eNetworkState = 0;
    }
    m_eConnectedApType = 0;
    m_bSipNetworkAttempt = false;
    StopTimer(uTIMER_POSTPONED_CALL);
}

void CZezuzDualModeCallManager::EvSipNetworkAttempt()
{
    // From now on new placements are postponed, until the network is found or ends or the
    // postponement timer runs out.
    m_bSipNetworkAttempt = true;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool CZezuzDualModeCallManager::IsGsmNetworkAvailable()
{
    return false;
}

bool CZezuzDualModeCallManager::IsGsmRoaming()
{
    // Relies on the last status stored by eMSG_GSM_REGISTRATION_STATUS, so a change posted but not
    // yet handled does not show here.
    return m_nGsmRegistrationStatus == eGSM_REGISTERED_ROAMING;
}

EAPType CZezuzDualModeCallManager::GetConnectedApType()
{
    return m_eConnectedApType.load();
}

unsigned CZezuzDualModeCallManager::GetCurrentCallCount() const
{
    return m_vpCalls.GetSize();
}

// Derived at the moment of asking: a SIP call counts as TLS if the account active now uses TLS,
// not by what the call itself was set up with. Without an active account it is a plain SIP call,
// and a null call gives eUNKNOWN_CALL.
ECallType CZezuzDualModeCallManager::GetCallType(const CZezuzDualModeCall* pCall) const
{
    switch (pCall != nullptr ? pCall->GetNetworkMode() : CZezuzDualModeCall::eUNKNOWN_NETWORK)
    {
    case CZezuzDualModeCall::eSIP_NETWORK:
    {
        CSharedPtr<CZezuzAccountSettings> spAccount =
            m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
        CZezuzAccountSettings* pAccount = spAccount.Get();
        return (pAccount != nullptr && pAccount->GetSipTransport() == CZezuzAccountSettings::eTLS) ? eSIP_TLS_CALL
                                                                                                   : eSIP_CALL;
    }
    case CZezuzDualModeCall::eGSM_NETWORK: return eGSM_CALL;
    default: return eUNKNOWN_CALL;
    }
}

// ---------------------------------------------------------------------------------------------
// Incoming calls

void CZezuzDualModeCallManager::EvNewCallObject(IUaSspCall* pCall, ISceUserConfig* pUserConfig,
                                                const CSipPacket& rRequest)
{
    if (pUserConfig == nullptr)
    {
        return;
    }
    const CRequestLine* pRequestLine = rRequest.GetRequestLine();
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCallManager(%p)::EvNewCallObject-%s", static_cast<void*>(this),
             pRequestLine != nullptr ? pRequestLine->GetMethodToken().CStr() : "");
    if (pRequestLine != nullptr && pRequestLine->GetMethod() == eSIP_METHOD_OPTIONS)
    {
        // Answers the OPTIONS with the media capabilities and deletes itself.
        new (std::nothrow) CZezuzSipCall(nullptr, m_spUserConfig.Get(), CZezuzSipCall::eSRTP_NONE, pCall, m_pSettings);
        return;
    }
    const CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    // Without an active account this check is skipped and the call goes on.
    if (spAccount && !spAccount->OffersAnAudioFormat())
    {
        RefuseWithoutAudioFormat(pCall, rRequest);
        return;
    }
    CZezuzDualModeCall* pNew =
        new (std::nothrow) CZezuzDualModeCall(this, this, m_pAudioControl, m_spUserConfig.Get(), m_spActivation.Get(),
                                              m_pSessionLog, CZezuzDualModeCall::eSIP_NETWORK, m_pSettings);
    // A call whose Initialize failed has released itself, so it is neither deleted nor listed
    // here.
    if (pNew == nullptr || QV_FAILED(pNew->Initialize(pCall)))
    {
        return;
    }
    // Inserted at the front, as EvCalledA expects the newest call at index 0. Since the call is
    // already listed, the size goes to the audio control without the + 1 that an outgoing
    // placement needs.
    m_vpCalls.Insert(0, pNew);
    SetCallsNetworkMode(CZezuzDualModeCall::eSIP_NETWORK);
    NotifyCallCount();
    if (m_pAudioControl != nullptr)
    {
        m_pAudioControl->EvMediaEstablishmentInProgress(CZezuzDualModeCall::eSIP_NETWORK, m_vpCalls.GetSize(), true);
    }
}

// Answers the INVITE through a SIP call that has no manager, so no call object, tone or facade
// event comes of it. The log entry is a separate step: a missing From header, a missing log or a
// recent entry leaves it out, but the refusal has been sent by then.
void CZezuzDualModeCallManager::RefuseWithoutAudioFormat(IUaSspCall* pCall, const CSipPacket& rRequest)
{
    CZezuzSipCall* pRefusal =
        new (std::nothrow) CZezuzSipCall(nullptr, m_spUserConfig.Get(), CZezuzSipCall::eSRTP_NONE, pCall, m_pSettings);
    if (pRefusal != nullptr)
    {
        pRefusal->RefuseWith(static_cast<uint16_t>(g_uNO_AUDIO_FORMAT_REFUSAL), "Not Acceptable Here");
    }
    const CSipHeader* pFrom = rRequest.GetHeaderList().Get(eHDR_FROM, nullptr, 0);
    QvTrace2(0, &g_stZevCall,
             "CZezuzDualModeCallManager(%p)::RefuseWithoutAudioFormat-No audio format is switched on: call refused.",
             static_cast<void*>(this));
    // Uses the time since system start, which a change of the clock does not disturb. Within the
    // gap further refusals are traced but not logged.
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    if (pFrom == nullptr || m_pSessionLog == nullptr ||
        (m_bRefusalListed && uNowMs - m_uRefusalListedMs < ms_uREFUSAL_LISTING_GAP_MS))
    {
        return;
    }
    m_bRefusalListed = true;
    // Moves only when an entry is due, not at each refusal. A caller who keeps trying therefore
    // gives one entry per gap instead of pushing the next entry ever further away.
    m_uRefusalListedMs = uNowMs;
    // Missed, with the reason: the user learns that someone called and why it did not ring.
    ISessionLogEntryHandler::SLogEvent* pEntry = new (std::nothrow) ISessionLogEntryHandler::SLogEvent();
    if (pEntry == nullptr)
    {
        return;
    }
    pEntry->strNumber = CZezuzDualModeCall::BuildRemotePartyText(pFrom->GetInternalNameAddr(), m_spUserConfig.Get());
    pEntry->strName = CZezuzDualModeCall::DisplayNameOf(pFrom->GetInternalNameAddr());
    CZezuzDualModeCall::StampLogEvent(*pEntry);
    pEntry->uType = 0x24;
    // The same code that was sent in the response, kept as the reason the call did not ring.
    pEntry->uExtra = g_uNO_AUDIO_FORMAT_REFUSAL;
    static_cast<void>(m_pSessionLog->Add(pEntry));
}

// ---------------------------------------------------------------------------------------------
// List

unsigned CZezuzDualModeCallManager::FindCall(const CZezuzDualModeCall* pCall) const
{
    // Compares addresses only and gives the list size when nothing matches. Callers must test the
    // result against the size before using it as an index.
    const unsigned uSize = m_vpCalls.GetSize();
    for (unsigned i = 0; i < uSize; ++i)
    {
        if (m_vpCalls[i] == pCall)
        {
            return i;
        }
    }
    return uSize;
}

bool CZezuzDualModeCallManager::IsListed(const CZezuzDualModeCall* pCall) const
{
    return pCall != nullptr && FindCall(pCall) < m_vpCalls.GetSize();
}

// Turns a facade handle back into a call. A null handle, or one whose call has left the list,
// gives null; as handles are not reused within the process, an old one cannot hit a newer call.
CZezuzDualModeCall* CZezuzDualModeCallManager::FindListed(const void* pvHandle) const
{
    for (unsigned i = 0; pvHandle != nullptr && i < m_vpCalls.GetSize(); ++i)
    {
        if (m_vpCalls[i]->GetHandle() == pvHandle)
        {
            return m_vpCalls[i];
        }
    }
    return nullptr;
}

void CZezuzDualModeCallManager::EvCallGoneA(CZezuzDualModeCall* pCall)
{
    // Called by a watched call as it goes, so the pointer must leave the list now:
    // ReleasionFirstStep would otherwise use it later. A call that is not in the list is ignored.
    for (unsigned i = 0; i < m_vpEndingCalls.GetSize(); ++i)
    {
        if (m_vpEndingCalls[i] == pCall)
        {
            m_vpEndingCalls.Erase(i, 1);
            return;
        }
    }
}

// Takes a call out of the current list and cuts its link to this manager, even if it was not
// listed. Calling it again for the same call changes nothing in the list.
void CZezuzDualModeCallManager::RemoveCall(CZezuzDualModeCall* pCall)
{
    const unsigned uIndex = FindCall(pCall);
    if (pCall != nullptr)
    {
        // Done before the count is notified, so that later reports of this call do not reach the
        // manager.
        pCall->ClearManager();
    }
    if (uIndex < m_vpCalls.GetSize())
    {
        m_vpCalls.Erase(uIndex, 1);
        NotifyCallCount();
        // Its end is reported, but its SIP side may still wait (a cancelled INVITE waits up to
        // 32 s for its final response): watched, so that the engine's stop ends it too.
        if (pCall->GetSipCall() != nullptr && QV_SUCCEEDED(m_vpEndingCalls.Append(pCall)))
        {
            // Set only if the call went into the ending list, which EvCallGoneA will clear it
            // from. A call without a SIP side is not watched.
            pCall->SetEndWatcher(this);
        }
    }
    // The mode describes the calls as a group, so it falls back to unknown only when the last one
    // has left.
    if (m_vpCalls.GetSize() == 0)
    {
        SetCallsNetworkMode(CZezuzDualModeCall::eUNKNOWN_NETWORK);
    }
}

void CZezuzDualModeCallManager::SetCallsNetworkMode(int32_t eMode)
{
    m_eCallsNetworkMode = eMode;
}

void CZezuzDualModeCallManager::NotifyCallCount()
{
    if (m_pNetworkControllerMgr != nullptr)
    {
        // Reads the size of the list, so it has to be called after the insertion or removal it
        // reports.
        m_pNetworkControllerMgr->EvNumberOfActiveCallsChange(m_vpCalls.GetSize());
    }
}
