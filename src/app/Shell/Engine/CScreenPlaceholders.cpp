/*
 * Stands in for seven interfaces with one object and turns each call defined here into one line of
 * the interface log. All() hands that object out in its seven roles, and CKavelovumoManager starts
 * with this set, so its calls have a target until SetScreens puts other screens in place. The
 * methods here keep no state and do not call each other, so they may come in any order. The name
 * in brackets tells which role was addressed.
 */
#include "app/Shell/Engine/CScreenPlaceholders.h"

#include "app/Shell/QVLog.h"

// The pointers refer to this object and own nothing, so the set must not outlive it. In the
// manager, m_placeholders has to stay declared before m_stScreens: members are built in
// declaration order, and m_stScreens is initialised by calling All() on it.
SScreens CScreenPlaceholders::All()
{
    SScreens st;
    // Each assignment converts to another base class, so the stored addresses can differ although
    // the object is one.
    st.pCallScreen = this;
    st.pDialPad = this;
    st.pRecents = this;
    st.pVoicemail = this;
    st.pAbout = this;
    st.pContacts = this;
    st.pTones = this;
    return st;
}

void CScreenPlaceholders::callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture,
                                         bool bIncoming)
{
    // The byte arrays from toUtf8() live until the end of this statement, so the pointers from
    // constData() hold while the line is written. A null string gives an empty one for %s, not a
    // null pointer.
    QVLog("[CallController(%p)::callWithCallId:%p withContact:%s withPicture:%s isIncoming:%i]",
          static_cast<void*>(this), pCall, rstrContact.toUtf8().constData(), rstrPicture.toUtf8().constData(),
          bIncoming ? 1 : 0);
}

void CScreenPlaceholders::connectingToVoicemailWithCallId(void* pCall)
{
    QVLog("[CallController(%p)::connectingToVoicemailWithCallId:%p]", static_cast<void*>(this), pCall);
}

void CScreenPlaceholders::changeCallStatus(int nStatus, void* pCall)
{
    QVLog("[CallController(%p)::changeCallStatus:%d forCall:%p]", static_cast<void*>(this), nStatus, pCall);
}

// The picture stays unnamed because the line leaves it out, unlike that of callWithCallId.
void CScreenPlaceholders::changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString&)
{
    QVLog("[CallController(%p)::changeCallPeerInfoForCall:%p newContact:%s]", static_cast<void*>(this), pCall,
          rstrContact.toUtf8().constData());
}

void CScreenPlaceholders::changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor)
{
    QVLog("[CallController(%p)::changeCallTransferStatus:%d forCall:%p isCallTransferor:%i]", static_cast<void*>(this),
          nStatus, pCall, bTransferor ? 1 : 0);
}

void CScreenPlaceholders::holdAllCalls()
{
    QVLog("[CallController(%p)::holdAllCalls]", static_cast<void*>(this));
}

void CScreenPlaceholders::resumeCall(void* pCall)
{
    QVLog("[CallController(%p)::resumeCall:%p]", static_cast<void*>(this), pCall);
}

void CScreenPlaceholders::terminateAllCalls()
{
    QVLog("[CallController(%p)::terminateAllCalls]", static_cast<void*>(this));
}

// Differs only in its first letter from the about screen's SetNetworkStatus below. They are
// separate overrides, and calling one does not reach the other.
void CScreenPlaceholders::setNetworkStatus(int nStatus)
{
    QVLog("[MainDialerController(%p)::setNetworkStatus:%d]", static_cast<void*>(this), nStatus);
}

void CScreenPlaceholders::setIsRegistering(bool bRegistering)
{
    QVLog("[MainDialerController(%p)::setIsRegistering:%i]", static_cast<void*>(this), bRegistering ? 1 : 0);
}

void CScreenPlaceholders::setNumberMessages(int nNew)
{
    QVLog("[MainDialerController(%p)::setNumberMessages:%d]", static_cast<void*>(this), nNew);
}

void CScreenPlaceholders::callTerminated()
{
    QVLog("[MainDialerController(%p)::callTerminated]", static_cast<void*>(this));
}

void CScreenPlaceholders::setPhoneLabel(const QString& rstrNumber)
{
    QVLog("[MainDialerController(%p)::setPhoneLabel:%s]", static_cast<void*>(this), rstrNumber.toUtf8().constData());
}

void CScreenPlaceholders::dismissClearHistory()
{
    QVLog("[HistoryController(%p)::dismissClearHistory]", static_cast<void*>(this));
}

void CScreenPlaceholders::dismissPersonEditionController()
{
    QVLog("[HistoryController(%p)::dismissPersonEditionController]", static_cast<void*>(this));
}

void CScreenPlaceholders::newMissedCall()
{
    QVLog("[HistoryController(%p)::newMissedCall]", static_cast<void*>(this));
}

void CScreenPlaceholders::updateMessagesLabelWithNewMessages(int nNew, int nOld)
{
    QVLog("[VmController(%p)::updateMessagesLabelWithNewMessages:%d oldMessages:%d]", static_cast<void*>(this), nNew,
          nOld);
}

void CScreenPlaceholders::SetNetworkStatus(int nStatus)
{
    QVLog("[AboutController(%p)::SetNetworkStatus:%d]", static_cast<void*>(this), nStatus);
}

std::vector<SContact> CScreenPlaceholders::searchWithNumberOrUri(const QString& rstrNumber, bool bPartial)
{
    QVLog("[ContactDatabase(%p)::searchWithNumberOrUri:%s allowPartialMatch:%i]", static_cast<void*>(this),
          rstrNumber.toUtf8().constData(), bPartial ? 1 : 0);
    // An empty list means no match, so a caller that loops over the result needs no special case.
    return std::vector<SContact>();
}

// No playing state is kept for the tones, so a stop without a start, or two starts in a row, only
// adds lines.
void CScreenPlaceholders::startRingtone()
{
    QVLog("[RingtoneHandler(%p)::startRingtone]", static_cast<void*>(this));
}

void CScreenPlaceholders::stopRingtone()
{
    QVLog("[RingtoneHandler(%p)::stopRingtone]", static_cast<void*>(this));
}

void CScreenPlaceholders::startRingbackTone()
{
    QVLog("[RingtoneHandler(%p)::startRingbackTone]", static_cast<void*>(this));
}

void CScreenPlaceholders::stopRingbackTone()
{
    QVLog("[RingtoneHandler(%p)::stopRingbackTone]", static_cast<void*>(this));
}

void CScreenPlaceholders::startCallWaitingTone()
{
    QVLog("[RingtoneHandler(%p)::startCallWaitingTone]", static_cast<void*>(this));
}

void CScreenPlaceholders::stopCallWaitingTone()
{
    QVLog("[RingtoneHandler(%p)::stopCallWaitingTone]", static_cast<void*>(this));
}

// The name is a std::string already, so its bytes go to the log without the conversion that the
// QString parameters need.
void CScreenPlaceholders::selectRingtone(const std::string& rstrName)
{
    QVLog("[RingtoneHandler(%p)::selectRingtone:%s]", static_cast<void*>(this), rstrName.c_str());
}
