#include "platform/ui/CDBusDesktopNotifier.h"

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
const char* const g_pszNOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
const char* const g_pszNOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
}  // namespace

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
        m_bNoBusTold = true;
        QvTrace4(0, ClassesTraceNode(), "CDBusDesktopNotifier::PresentNow-no session bus: no desktop notice");
    }
    return false;
}

bool CDBusDesktopNotifier::PresentNow(const std::string& rstrTitle, const std::string& rstrBody)
{
    if (!BusUsable())
    {
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH,
                                                          g_pszNOTIFICATIONS_SERVICE, QStringLiteral("Notify"));
    message << QString::fromLatin1(ms_pszAPP_NAME) << 0u << QString() << QString::fromStdString(rstrTitle)
            << QString::fromStdString(EscapeNotificationBody(rstrBody)) << QStringList() << QVariantMap() << -1;
    // A desktop that does not answer within this time is taken as having shown nothing.
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message, g_nCALL_TIMEOUT_MS);
    auto* pWatcher = new QDBusPendingCallWatcher(call);
    std::shared_ptr<SState> pState = m_pState;
    ++pState->uPending;
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, [pState](QDBusPendingCallWatcher* pDone) {
        QDBusPendingReply<unsigned> reply = *pDone;
        --pState->uPending;
        if (reply.isError())
        {
            QvTrace4(0, ClassesTraceNode(), "CDBusDesktopNotifier::PresentNow-%s",
                     reply.error().message().toUtf8().constData());
        }
        else if (pState->bCancelPending)
        {
            // Cancelled before its id came: closed as soon as it is known.
            QDBusMessage close =
                QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH,
                                               g_pszNOTIFICATIONS_SERVICE, QStringLiteral("CloseNotification"));
            close << reply.value();
            QDBusConnection::sessionBus().asyncCall(close, g_nCALL_TIMEOUT_MS);
        }
        else
        {
            pState->vecIds.push_back(reply.value());
        }
        if (pState->uPending == 0)
        {
            pState->bCancelPending = false;
        }
        pDone->deleteLater();
    });
    return true;
}

void CDBusDesktopNotifier::CancelAll()
{
    if (m_pState->uPending != 0)
    {
        m_pState->bCancelPending = true;
    }
    if (m_pState->vecIds.empty() || !QDBusConnection::sessionBus().isConnected())
    {
        m_pState->vecIds.clear();
        return;
    }
    for (unsigned uId : m_pState->vecIds)
    {
        QDBusMessage close =
            QDBusMessage::createMethodCall(g_pszNOTIFICATIONS_SERVICE, g_pszNOTIFICATIONS_PATH,
                                           g_pszNOTIFICATIONS_SERVICE, QStringLiteral("CloseNotification"));
        close << uId;
        QDBusConnection::sessionBus().asyncCall(close, g_nCALL_TIMEOUT_MS);
    }
    m_pState->vecIds.clear();
}
}  // namespace ui
}  // namespace platform
