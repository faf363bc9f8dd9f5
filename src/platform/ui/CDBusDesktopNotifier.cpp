/*
 * Shows notices through the desktop's notification server and runs the choice a user makes on a
 * call notice. PresentNow sends at once; PresentCall first learns whether the server shows
 * buttons, and both end in Send. Answers and signals arrive later and work on a shared SState that
 * their lambdas hold by shared_ptr, so they touch the state and not the notifier. An id enters
 * vecIds when its answer comes and leaves it on the closed signal or in CancelAll. The count
 * uCancels, copied when a request goes out, tells a late answer whether its notice was withdrawn
 * meanwhile.
 */
#include "platform/ui/CDBusDesktopNotifier.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/ui/ClassesTrace.h"
#include "platform/ui/DBusCalls.h"

namespace platform
{
namespace ui
{
namespace
{
// Serves as both the service and the interface name, so the calls below pass it twice.
const char* const g_pszNOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
const char* const g_pszNOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
// How long a notice's id is waited for: a busy desktop answers late, and a notice whose id never
// came could neither be closed nor answer its call. As long as a call rings unanswered by default.
const int g_nNOTICE_ANSWER_TIMEOUT_MS = 120000;

// The answer is not watched, so a failure to close goes unnoticed here. Taking the id out of
// SState is left to the caller.
void CloseNotice(unsigned uId)
{
    QDBusMessage close =
        QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH, g_pszNOTIFICATIONS_SERVICE,
                                       QStringLiteral("CloseNotification"));
    close << uId;
    QDBusConnection::sessionBus().asyncCall(close, g_nCALL_TIMEOUT_MS);
}
}  // namespace

// Goes through the input once and never rescans what it wrote, so each ampersand is replaced once:
// a<b gives a&lt;b. Without this, a server that supports markup could take such a body for tags.
// UTF-8 text passes unchanged, since the bytes of its multi-byte characters are never ASCII.
std::string EscapeNotificationBody(const std::string& rstrText)
{
    std::string strOut;
    strOut.reserve(rstrText.size());
    for (char c : rstrText)
    {
        switch (c)
        {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '"': strOut += "&quot;"; break;
        case '\'': strOut += "&apos;"; break;
        default: strOut.push_back(c);
        }
    }
    return strOut;
}

bool CDBusDesktopNotifier::BusUsable()
{
    if (QDBusConnection::sessionBus().isConnected())
    {
        return true;
    }
    if (!m_bNoBusTold)
    {
        // Set once and never reset, so a notifier without a bus traces one line and not one per
        // notice.
        m_bNoBusTold = true;
        QvTrace4(0, ClassesTraceNode(), "CDBusDesktopNotifier::PresentNow-no session bus: no desktop notice");
    }
    return false;
}

CDBusDesktopNotifier::~CDBusDesktopNotifier()
{
    // Answers still to come find no choice to run.
    m_pState->mapCallActions.clear();
}

// True means the request was sent, not that the notice appeared: an error comes later and is only
// traced. The title goes unescaped, as only the body may carry markup.
bool CDBusDesktopNotifier::PresentNow(const std::string& rstrTitle, const std::string& rstrBody)
{
    if (!BusUsable())
    {
        return false;
    }
    Send(m_pState, SNotice{QString::fromStdString(rstrTitle), QString::fromStdString(EscapeNotificationBody(rstrBody)),
                           QStringList(), QVariantMap(), FnCallAction()});
    return true;
}

bool CDBusDesktopNotifier::PresentCall(const std::string& rstrTitle, const std::string& rstrBody,
                                       const std::string& rstrAnswer, const std::string& rstrDecline,
                                       FnCallAction fnAction)
{
    if (!BusUsable())
    {
        return false;
    }
    // Done before the notice goes out, so that its signals are already listened for when it
    // appears.
    ListenForActions();
    // The actions are a flat list of key and label pairs. The three keys are the ones fnInvoked
    // accepts, so both places must change together; "default" stands for a click on the notice
    // itself.
    SNotice stNotice{QString::fromStdString(rstrTitle), QString::fromStdString(EscapeNotificationBody(rstrBody)),
                     QStringList{QStringLiteral("default"), QString::fromStdString(rstrTitle), QStringLiteral("answer"),
                                 QString::fromStdString(rstrAnswer), QStringLiteral("decline"),
                                 QString::fromStdString(rstrDecline)},
                     QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(ms_pszDESKTOP_ENTRY)},
                                 {QStringLiteral("category"), QString::fromLatin1(ms_pszCALL_CATEGORY)}},
                     std::move(fnAction)};
    std::shared_ptr<SState> pState = m_pState;
    if (pState->nActions >= 0)
    {
        Send(pState, std::move(stNotice));
        return true;
    }
    // While nActions is still -1 each call asks for itself: two early calls send two questions,
    // and each answer sends its own notice.
    QDBusMessage message =
        QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH, g_pszNOTIFICATIONS_SERVICE,
                                       QStringLiteral("GetCapabilities"));
    auto* pWatcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, g_nNOTICE_ANSWER_TIMEOUT_MS));
    ++pState->uPending;
    // Compared again when the answer comes. If it is 2 here and CancelAll runs meanwhile, the
    // state holds 3 and the notice is never sent.
    const unsigned uCancels = pState->uCancels;
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished,
                     [pState, stNotice, uCancels](QDBusPendingCallWatcher* pDone) mutable {
                         QDBusPendingReply<QStringList> reply = *pDone;
                         --pState->uPending;
                         // A server that cannot tell is taken as showing no buttons.
                         pState->nActions =
                             !reply.isError() && reply.value().contains(QStringLiteral("actions")) ? 1 : 0;
                         // Not shown when withdrawn meanwhile.
                         if (pState->uCancels == uCancels)
                         {
                             // Send takes a fresh copy of uCancels, so a CancelAll from here on is
                             // caught by the answer to Notify instead.
                             Send(pState, std::move(stNotice));
                         }
                         // The watcher has no parent and is inside its own signal, so it is freed
                         // later from the event loop.
                         pDone->deleteLater();
                     });
    return true;
}

void CDBusDesktopNotifier::ListenForActions()
{
    if (m_pSignals != nullptr)
    {
        return;
    }
    m_pSignals = std::make_unique<CNoticeSignals>();
    std::shared_ptr<SState> pState = m_pState;
    m_pSignals->fnInvoked = [pState](unsigned uId, const std::string& rstrKey) {
        const auto it = pState->mapCallActions.find(uId);
        // The id may belong to another program's notice, which is ignored. An unknown key leaves
        // the entry in place.
        if (it == pState->mapCallActions.end() || (rstrKey != "default" && rstrKey != "answer" && rstrKey != "decline"))
        {
            return;
        }
        // One choice per notice: the server closes it after an action.
        const FnCallAction fnAction = it->second;
        // Removed before the action runs, so a repeated signal finds nothing and the action may
        // itself call CancelAll, which clears the map.
        pState->mapCallActions.erase(it);
        fnAction(rstrKey);
    };
    m_pSignals->fnClosed = [pState](unsigned uId) {
        pState->mapCallActions.erase(uId);
        auto& rvec = pState->vecIds;
        rvec.erase(std::remove(rvec.begin(), rvec.end(), uId), rvec.end());
    };
    // From the server's well-known name only.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Slots are matched by this text at run time: a parameter type changed in CNoticeSignals would
    // break the connection without a compile error.
    bus.connect(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH, g_pszNOTIFICATIONS_SERVICE,
                QStringLiteral("ActionInvoked"), m_pSignals.get(), SLOT(ActionInvoked(uint, QString)));
    bus.connect(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH, g_pszNOTIFICATIONS_SERVICE,
                QStringLiteral("NotificationClosed"), m_pSignals.get(), SLOT(NotificationClosed(uint, uint)));
}

// Static, with the state passed in, because the answer to GetCapabilities also runs it, when the
// notifier may be gone.
void CDBusDesktopNotifier::Send(const std::shared_ptr<SState>& rpState, SNotice stNotice)
{
    if (rpState->nActions != 1)
    {
        stNotice.lstActions.clear();
    }
    QDBusMessage message = QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH,
                                                          g_pszNOTIFICATIONS_SERVICE, QStringLiteral("Notify"));
    // The values follow Notify's signature: application, id to replace (0 for a new notice), icon,
    // title, body, actions, hints and time to show, where -1 leaves the time to the server. Their
    // C++ types make the signature, so the 0 must stay unsigned.
    message << QString::fromLatin1(ms_pszAPP_NAME) << 0u << QString() << stNotice.strTitle << stNotice.strBody
            << stNotice.lstActions << stNotice.mapHints << -1;
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message, g_nNOTICE_ANSWER_TIMEOUT_MS);
    auto* pWatcher = new QDBusPendingCallWatcher(call);
    std::shared_ptr<SState> pState = rpState;
    ++pState->uPending;
    const unsigned uCancels = pState->uCancels;
    // Without buttons the action is dropped, so mapCallActions holds only notices sent with
    // choices.
    FnCallAction fnAction = stNotice.lstActions.isEmpty() ? FnCallAction() : std::move(stNotice.fnAction);
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished,
                     [pState, fnAction, uCancels](QDBusPendingCallWatcher* pDone) {
                         QDBusPendingReply<unsigned> reply = *pDone;
                         --pState->uPending;
                         if (reply.isError())
                         {
                             QvTrace4(0, ClassesTraceNode(), "CDBusDesktopNotifier::PresentNow-%s",
                                      reply.error().message().toUtf8().constData());
                         }
                         else if (pState->uCancels != uCancels)
                         {
                             // Withdrawn before its id came: closed as soon as it is known.
                             CloseNotice(reply.value());
                         }
                         else
                         {
                             pState->vecIds.push_back(reply.value());
                             if (fnAction)
                             {
                                 pState->mapCallActions[reply.value()] = fnAction;
                             }
                         }
                         pDone->deleteLater();
                     });
}

void CDBusDesktopNotifier::CancelAll()
{
    // Every notice asked for so far is withdrawn, those whose ids are still to come included; a
    // notice asked for later is not.
    ++m_pState->uCancels;
    if (QDBusConnection::sessionBus().isConnected())
    {
        for (unsigned uId : m_pState->vecIds)
        {
            CloseNotice(uId);
        }
    }
    // Forgotten at once; a closed signal that follows finds nothing to erase. The choices go
    // without being run.
    m_pState->vecIds.clear();
    m_pState->mapCallActions.clear();
}
}  // namespace ui
}  // namespace platform
