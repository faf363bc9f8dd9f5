/*
 * Keeps the number of unseen missed calls in step between the member, the user defaults, the tab's
 * badge and the application badge, and shows the call log through the manager's delegate. Every
 * change of the number goes through setNumberMissedCall, and loadHistory applies the list's filter
 * before it takes the row count. Row texts are not kept here: each is asked of the delegate when
 * the page wants it. Without an IHistoryControllerDelegate the object is the tab, which dials and
 * may clear the log; with one it hands numbers over instead.
 */
#include "app/Screens/CRecentsScreen.h"

#include <stdint.h>

#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
// Asked afresh at each use and may be null; each caller checks before using it.
IKavelovumoManagerDelegate* Delegate()
{
    return CKavelovumoManager::instance().delegate();
}

// An unset callback counts as false; calling an empty std::function would throw.
bool Call(const std::function<bool()>& rfn)
{
    return rfn && rfn();
}
}  // namespace

CRecentsScreen::CRecentsScreen(SRecentsEnvironment stEnvironment, IHistoryControllerDelegate* pDelegate,
                               QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment)), m_pDelegate(pDelegate)
{
}

unsigned CRecentsScreen::StoredMissedCount()
{
    const int64_t n = platform::ui::CUserDefaults::Standard().GetInteger(ms_pszNUM_RECENTS, 0);
    // The stored integer is 64 bits wide and signed, so the range is checked before the cast: -1
    // or 4294967296 reads as 0 instead of wrapping.
    return n >= 0 && n <= UINT32_MAX ? static_cast<unsigned>(n) : 0;
}

// Member and stored value are both written before the badges are touched, so whoever asks for the
// count during the update already gets the new one.
void CRecentsScreen::setNumberMissedCall(unsigned uCount)
{
    m_uMissedCallsCount = uCount;
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    rDefaults.SetInteger(ms_pszNUM_RECENTS, uCount);
    rDefaults.Synchronize();
    if (m_stEnvironment.fnSetTabBadge)
    {
        // Zero passes a null string, which removes the badge; 3 passes "3".
        m_stEnvironment.fnSetTabBadge(uCount == 0 ? QString() : QString::asprintf("%u", uCount));
    }
    if (IKavelovumoManagerDelegate* pDelegate = Delegate())
    {
        pDelegate->updateApplicationBadge();
    }
    emit changed();
}

void CRecentsScreen::newMissedCall()
{
    // Counts on from the stored value, not from the member: 4 in the defaults becomes 5 even if
    // this object has not loaded its count yet.
    setNumberMissedCall(StoredMissedCount() + 1);
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    if (pDelegate != nullptr && !pDelegate->isAppInactive() && Call(m_stEnvironment.fnRecentsTabSelected) &&
        m_nCategory == eMISSED)
    {
        // Reloaded at once only while the user is looking at the missed list; otherwise
        // viewWillAppear fetches the rows later.
        loadHistory(false);
    }
}

// bReset drops the missed count only when the list is dialled or answered, so moving to the missed
// list keeps its red rows. A category outside the three, such as 5, is filtered as missed.
void CRecentsScreen::loadHistory(bool bReset)
{
    const int nSegment = m_nCategory == eDIALLED || m_nCategory == eANSWERED ? m_nCategory : eMISSED;
    if (bReset && nSegment != eMISSED)
    {
        setNumberMissedCall(0);
    }
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    if (pDelegate != nullptr)
    {
        pDelegate->applyHistoryFilter(nSegment);
    }
    m_nRowCount = pDelegate != nullptr ? static_cast<int>(pDelegate->getHistoryViewSize()) : 0;
    emit changed();
}

void CRecentsScreen::viewDidLoad()
{
    if (IsTabInstance())
    {
        // Not a no-op: it brings the count of an earlier run into the member and puts both badges
        // up again.
        setNumberMissedCall(StoredMissedCount());
    }
    m_bClearShown = false;
}

void CRecentsScreen::viewWillAppear()
{
    if (IsTabInstance() && m_uMissedCallsCount > 0)
    {
        // Unseen missed calls win over the category last chosen. The load that follows does not
        // reset the count, so isRedAt can still mark them.
        m_nCategory = eMISSED;
    }
    loadHistory(false);
}

void CRecentsScreen::viewDidDisappear()
{
    // The calls count as seen only if the user really left the missed list: a screen presented
    // over it, or the application going to the background, keeps the count.
    if (!IsTabInstance() || m_nCategory != eMISSED || Call(m_stEnvironment.fnModalShown))
    {
        return;
    }
    const bool bActive = Call(m_stEnvironment.fnApplicationActive);
    QVLog("CDarwinCoreAudioSessionHandler(%p)::IsApplicationActive- %i", static_cast<void*>(this), bActive ? 1 : 0);
    if (bActive)
    {
        setNumberMissedCall(0);
    }
}

void CRecentsScreen::selectCategory(int nSegment)
{
    m_nCategory = nSegment;
    // Only the tab resets. With 2 unseen calls, choosing segment 0 there sets the count to 0,
    // while the in-call page leaves it at 2.
    loadHistory(IsTabInstance());
}

QString CRecentsScreen::peerAt(int nRow) const
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    // A negative row is stopped before the cast, which would turn -1 into 4294967295.
    return pDelegate != nullptr && nRow >= 0 ? pDelegate->getHistoryEventPeer(static_cast<unsigned>(nRow)) : QString();
}

QString CRecentsScreen::reasonAt(int nRow) const
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    return pDelegate != nullptr && nRow >= 0 ? pDelegate->getHistoryEventReason(static_cast<unsigned>(nRow))
                                             : QString();
}

QString CRecentsScreen::dateAt(int nRow) const
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    return pDelegate != nullptr && nRow >= 0 ? pDelegate->getHistoryEventDate(static_cast<unsigned>(nRow)) : QString();
}

QString CRecentsScreen::timeAt(int nRow) const
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    return pDelegate != nullptr && nRow >= 0 ? pDelegate->getHistoryEventTime(static_cast<unsigned>(nRow)) : QString();
}

bool CRecentsScreen::isRedAt(int nRow) const
{
    // With a count of 3, rows 0, 1 and 2 are red; this relies on the list starting with the newest
    // call.
    return m_nCategory == eMISSED && nRow >= 0 && static_cast<unsigned>(nRow) < m_uMissedCallsCount;
}

void CRecentsScreen::selectRow(int nRow)
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    if (pDelegate == nullptr || nRow < 0)
    {
        return;
    }
    setNumberMissedCall(0);
    const QString strNumber = pDelegate->getHistoryEventPhoneNumber(static_cast<unsigned>(nRow));
    // The view changed under the tap: nothing to call.
    if (strNumber.isEmpty())
    {
        return;
    }
    if (m_pDelegate != nullptr)
    {
        m_pDelegate->EvNumberSelected(strNumber);
    }
    else
    {
        CKavelovumoManager::instance().dial(strNumber);
    }
}

void CRecentsScreen::detailRow(int nRow)
{
    IKavelovumoManagerDelegate* pDelegate = Delegate();
    if (pDelegate == nullptr || nRow < 0)
    {
        return;
    }
    setNumberMissedCall(0);
    const unsigned uRow = static_cast<unsigned>(nRow);
    if (m_stEnvironment.fnAddContact)
    {
        m_stEnvironment.fnAddContact(pDelegate->getHistoryEventPhoneNumber(uRow), pDelegate->getHistoryEventPeer(uRow));
    }
}

void CRecentsScreen::callSelectedContact(const QString& rstrValue, const SContact& rstContact)
{
    if (m_pDelegate != nullptr)
    {
        m_pDelegate->EvNumberSelected(rstrValue);
    }
    else
    {
        CKavelovumoManager::instance().dial(rstrValue, rstContact.PhotoAddress(), rstContact.strName,
                                            rstContact.bIsSipUri);
    }
}

void CRecentsScreen::clearClick()
{
    if (!IsTabInstance())
    {
        return;
    }
    // Only raises the question; nothing is erased until clickClearButton gets 0.
    m_bClearShown = true;
    emit changed();
}

void CRecentsScreen::clickClearButton(int nIndex)
{
    if (!m_bClearShown)
    {
        return;
    }
    // Lowered before the work, so that a second answer is ignored and the signals sent below
    // already show the question closed.
    m_bClearShown = false;
    if (nIndex == 0)
    {
        setNumberMissedCall(0);
        if (IKavelovumoManagerDelegate* pDelegate = Delegate())
        {
            pDelegate->clearHistory();
        }
        // Choosing the same category again applies the filter anew and refreshes the row count
        // after the clearing.
        selectCategory(m_nCategory);
    }
    emit changed();
}

void CRecentsScreen::dismissClearHistory()
{
    if (m_bClearShown)
    {
        // Answers as Cancel, so the log stays.
        clickClearButton(1);
    }
}

void CRecentsScreen::dismissPersonEditionController()
{
    // Closes nothing and emits nothing; the number is there to be read through PopRequests.
    ++m_uPopRequests;
}
