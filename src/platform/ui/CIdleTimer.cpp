/*
 * Holds off the screen saver with asynchronous calls and the cookie they return. SetDisabled
 * records the wish in bDisabled and sends Inhibit or UnInhibit; the answer to Inhibit is then
 * judged by the wish as it stands at that moment. The state is one per process.
 */
#include "platform/ui/CIdleTimer.h"

#include <stdint.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

#include "platform/ui/DBusCalls.h"

namespace platform
{
namespace ui
{
namespace
{
const char* const g_pszSCREEN_SAVER_SERVICE = "org.freedesktop.ScreenSaver";
const char* const g_pszSCREEN_SAVER_PATH = "/org/freedesktop/ScreenSaver";

struct SState
{
    bool bDisabled = false;
    bool bPending = false;
    bool bHeld = false;
    uint32_t uCookie = 0;
};
SState gs_state;

void UnInhibit(uint32_t uCookie)
{
    QDBusMessage message = QDBusMessage::createMethodCall(g_pszSCREEN_SAVER_SERVICE, g_pszSCREEN_SAVER_PATH,
                                                          g_pszSCREEN_SAVER_SERVICE, QStringLiteral("UnInhibit"));
    message << uCookie;
    QDBusConnection::sessionBus().asyncCall(message, g_nCALL_TIMEOUT_MS);
}

void Inhibit()
{
    QDBusMessage message = QDBusMessage::createMethodCall(g_pszSCREEN_SAVER_SERVICE, g_pszSCREEN_SAVER_PATH,
                                                          g_pszSCREEN_SAVER_SERVICE, QStringLiteral("Inhibit"));
    message << QStringLiteral("Kavelo-vumo") << QStringLiteral("A call is in progress");
    auto* pWatcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, g_nCALL_TIMEOUT_MS));
    // Keeps a second Inhibit from going out. On, off and on again before the answer sends one
    // request, and its cookie is kept because bDisabled is true when it comes.
    gs_state.bPending = true;
    QObject::connect(pWatcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* pDone) {
        QDBusPendingReply<uint32_t> reply = *pDone;
        gs_state.bPending = false;
        if (!reply.isError())
        {
            if (gs_state.bDisabled)
            {
                gs_state.bHeld = true;
                gs_state.uCookie = reply.value();
            }
            else
            {
                // Withdrawn while the answer was on its way.
                UnInhibit(reply.value());
            }
        }
        else if (gs_state.bDisabled)
        {
            // The wish is taken back, so the next SetDisabled(true) gets past the equality check
            // and asks again.
            gs_state.bDisabled = false;
        }
        pDone->deleteLater();
    });
}
}  // namespace

void CIdleTimer::SetDisabled(bool bDisabled)
{
    if (bDisabled == gs_state.bDisabled)
    {
        return;
    }
    gs_state.bDisabled = bDisabled;
    // Without a display there is no screen saver to hold off, and no bus is opened for it.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        !QDBusConnection::sessionBus().isConnected())
    {
        gs_state.bDisabled = false;
        return;
    }
    // Switching off while the answer is still out sends nothing here, as bHeld is false; the
    // answer's handler gives the cookie back.
    if (bDisabled)
    {
        if (!gs_state.bPending && !gs_state.bHeld)
        {
            Inhibit();
        }
    }
    else if (gs_state.bHeld)
    {
        gs_state.bHeld = false;
        UnInhibit(gs_state.uCookie);
    }
}

bool CIdleTimer::IsDisabled()
{
    // True from the request on, while IsInhibited waits for the cookie.
    return gs_state.bDisabled;
}

bool CIdleTimer::IsInhibited()
{
    return gs_state.bHeld;
}
}  // namespace ui
}  // namespace platform
