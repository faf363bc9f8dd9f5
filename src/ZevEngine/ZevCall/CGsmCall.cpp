/*
 * Answers the cellular-call interface with fixed results and no telephony behind it; several
 * methods write a trace line first. Nothing is stored between calls, so the order of calls does
 * not matter.
 */
#include "ZevEngine/ZevCall/CGsmCall.h"

#include <new>

#include "ZevEngine/ZevCall/ZevCallTrace.h"

CGsmCall* CGsmCall::NewL()
{
    return new (std::nothrow) CGsmCall();
}

// The static is initialized once, so if NewL fails for lack of memory, each later call returns the
// same null pointer.
CGsmCall* CGsmCall::Instance()
{
    // Lives for the process: the calls keep a pointer to it without owning it.
    static CGsmCall* const s_pInstance = NewL();
    return s_pInstance;
}

bool CGsmCall::IsLineFree()
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::IsLineFree", static_cast<void*>(this));
    return false;
}

// The observer is not kept, so it never receives an event from this object.
QvResult CGsmCall::SetObserver(IGsmCallMgr*)
{
    return resS_OK;
}

QvResult CGsmCall::Release()
{
    return resS_OK;
}

QvResult CGsmCall::MakeCall(const CString& rstrPhoneNumber, const CString& rstrRemotePhoneNumber)
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::MakeCall-rstrPhoneNumber=%s rstrRemotePhoneNumber=%s",
             static_cast<void*>(this), rstrPhoneNumber.CStr(), rstrRemotePhoneNumber.CStr());
    return resFE_NOT_IMPLEMENTED;
}

QvResult CGsmCall::Terminate()
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::Terminate", static_cast<void*>(this));
    return resFE_NOT_IMPLEMENTED;
}

// Reports success although nothing is answered, unlike MakeCall and Terminate; a caller cannot
// take resS_OK as proof of a connected call.
QvResult CGsmCall::AnswerIncomingCall()
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::AnswerIncomingCall", static_cast<void*>(this));
    return resS_OK;
}

QvResult CGsmCall::SendDTMFTones(const CString& rstrDTMFSequence)
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::SendDTMFTones-rstrDTMFSequence=%s", static_cast<void*>(this),
             rstrDTMFSequence.CStr());
    return resS_OK;
}

// The status is constant and does not follow MakeCall or Terminate.
int CGsmCall::GetCallStatus()
{
    return 6;
}

QvResult CGsmCall::RejectCall()
{
    QvTrace4(0, &g_stZevCall, "CGsmCall(%p)::RejectCall", static_cast<void*>(this));
    return resS_OK;
}

IGsmCall::SGsmCallInfo CGsmCall::GetCallInfo()
{
    return SGsmCallInfo();
}

void CGsmCall::SetEmergencyCall(bool)
{
}
