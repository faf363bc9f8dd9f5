/*
 * Answers questions about the engine's call log, settings and address schemes by going through the
 * facade the host hands out, fetched anew in each call and never kept. The facade may be null, and
 * then a query gives a neutral answer (null text, zero, the input unchanged) and a change does
 * nothing. The entry getters share one lookup that turns a newest-first index into the log's own
 * order. The badge count comes from the manager's screens and its voicemail count instead, so it
 * needs no engine.
 */
#include "app/Shell/Engine/CEngineHistory.h"

#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CLocalizedStrings.h"
#include "app/Shell/Engine/EngineText.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CBundle.h"

namespace
{
using engine_text::FromCString;
using engine_text::ToCString;

// Indexed by the filter number, so the order is part of the interface: filter 2 applies 0x24. The
// last mask is the union of the other three (0x21 | 0x22 | 0x24 = 0x27).
const int g_anHISTORY_MASKS[] = {0x21, 0x22, 0x24, 0x27};

// Null without a facade or past the end of the view, and each getter turns that null into a null
// text.
ISessionLogEntryHandler::SLogEvent* HistoryEntry(CZevClientManager* pFacade, unsigned uIndex)
{
    if (pFacade == nullptr)
    {
        return nullptr;
    }
    const unsigned uSize = pFacade->GetCallLog().GetViewSize();
    // The view counts from the other end: with 5 entries, index 0 reads event 4 and index 4 reads
    // event 0. The size test comes first because the unsigned subtraction would wrap for index 5,
    // or for any index in an empty view.
    return uIndex < uSize ? pFacade->GetCallLog().GetEvent(uSize - uIndex - 1) : nullptr;
}
}  // namespace

CEngineHistory::CEngineHistory(IEngineBridgeHost& rHost, CKavelovumoManager& rManager)
    : m_rHost(rHost), m_rManager(rManager)
{
}

QString CEngineHistory::validateAndTransformNumber(const QString& rstrNumber)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CString* pResult =
        pFacade != nullptr ? pFacade->ValidateAndTransformPhoneNumber(ToCString(rstrNumber), false) : nullptr;
    // A null result, from the facade or for want of one, gives the number back as it came. The
    // text is copied out before the result is deleted, which this method has to do itself.
    const QString str = pResult != nullptr ? FromCString(pResult) : rstrNumber;
    delete pResult;
    return str;
}

bool CEngineHistory::isSipUri(const QString& rstrText)
{
    return CZevClientManager::IsSipUri(ToCString(rstrText));
}

unsigned CEngineHistory::getHistoryViewSize()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    return pFacade != nullptr ? pFacade->GetCallLog().GetViewSize() : 0;
}

QString CEngineHistory::getHistoryEventTime(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    return p != nullptr ? QString::asprintf("%02u:%02u:%02u", p->uHour, p->uMinute, p->uSecond) : QString();
}

QString CEngineHistory::getHistoryEventDate(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    return p != nullptr ? QString::asprintf("%04u/%02u/%02u", p->uYear, p->uMonth, p->uDay) : QString();
}

QString CEngineHistory::getHistoryEventPhoneNumber(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    return p != nullptr ? FromCString(&p->strNumber) : QString();
}

QString CEngineHistory::getHistoryEventPeer(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    if (p == nullptr)
    {
        return QString();
    }
    // An entry without a name is shown by its number, so a caller gets a usable label either way.
    return FromCString(p->strName.GetSize() != 0 ? &p->strName : &p->strNumber);
}

QString CEngineHistory::getHistoryEventReason(unsigned uIndex)
{
    const ISessionLogEntryHandler::SLogEvent* p = HistoryEntry(m_rHost.Facade(), uIndex);
    // Only the refusal for want of an audio format has a text; any other entry, or none, gives a
    // null one.
    return p != nullptr && p->uExtra == g_uNO_AUDIO_FORMAT_REFUSAL
               ? QString::fromStdString(platform::ui::LocalizedString("RefusedNoAudioFormat"))
               : QString();
}

void CEngineHistory::applyHistoryFilter(int nFilter)
{
    CZevClientManager* pFacade = m_rHost.Facade();
    // The filter is checked against the table's size before it is used as an index, so 4 or -1
    // leaves the current view as it is.
    if (pFacade != nullptr && nFilter >= 0 && nFilter < static_cast<int>(std::size(g_anHISTORY_MASKS)))
    {
        pFacade->GetCallLog().ApplyFilter(static_cast<unsigned>(g_anHISTORY_MASKS[nFilter]));
    }
}

void CEngineHistory::clearHistory()
{
    if (CZevClientManager* pFacade = m_rHost.Facade())
    {
        pFacade->GetCallLog().EraseAll();
    }
}

QString CEngineHistory::isSupportedScheme(const QString& rstrUrl)
{
    const std::string strType = platform::ui::CBundle::UrlTypeOf(rstrUrl.toStdString());
    // An unknown scheme becomes a null QString, not merely an empty one, so callers may test it
    // with isNull.
    return strType.empty() ? QString() : QString::fromStdString(strType);
}

bool CEngineHistory::isSupportedSipScheme(const QString& rstrUrl)
{
    return isSupportedScheme(rstrUrl) == QLatin1String("CallUris");
}

bool CEngineHistory::isSupportedActionScheme(const QString& rstrUrl)
{
    return isSupportedScheme(rstrUrl) == QLatin1String("Action");
}

int CEngineHistory::ApplicationBadgeCount(const CKavelovumoManager& rManager)
{
    const IRecentsScreen* pRecents = rManager.Screens().pRecents;
    const unsigned uMissed = pRecents != nullptr ? pRecents->getMissedCallsCount() : 0;
    // -1 says messages wait without their number: nothing to add.
    const int nNew = rManager.numberNewMsg() > 0 ? rManager.numberNewMsg() : 0;
    // The missed calls are capped at the room left above the messages, so the sum cannot overflow:
    // 5 missed and 3 new give 8, and a huge missed count gives INT32_MAX.
    return static_cast<int>(std::min<unsigned>(uMissed, INT32_MAX - nNew)) + nNew;
}

void CEngineHistory::updateApplicationBadge()
{
    QVLog("[iKaveloVumoAppDelegate updateApplicationBadge]");
    platform::ui::CApplicationBadge::Set(ApplicationBadgeCount(m_rManager));
}

// Until the ringtone screens come: written to the interface log.
void CEngineHistory::selectRingtone(const QString& rstrName)
{
    QVLog("[iKaveloVumoAppDelegate selectRingtone:%s]", rstrName.toUtf8().constData());
    if (IRingtoneHandler* pTones = m_rManager.Screens().pTones)
    {
        pTones->selectRingtone(rstrName.toStdString());
    }
}

bool CEngineHistory::IsBackgroundAllowed()
{
    CZevClientManager* pFacade = m_rHost.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    // Missing settings count as permission. CKavelovumoManager::applicationShouldExit keeps to the
    // same rule: without settings it does not ask for an exit.
    return pSettings == nullptr || pSettings->GetBackgroundAllowed();
}
