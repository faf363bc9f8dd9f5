/*
 * Pauses the media players on the session bus and later resumes just those it paused.
 * PlayingPlayers asks each name found by Players for its status; Pause stops those that play and
 * notes them in m_lstPaused, which Play works through and empties. Questions block the caller,
 * commands do not.
 */
#include "platform/ui/CMprisMusicPlayer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace platform
{
namespace ui
{
namespace
{
const char* const g_pszMPRIS_PATH = "/org/mpris/MediaPlayer2";
const char* const g_pszPLAYER = "org.mpris.MediaPlayer2.Player";
}  // namespace

QStringList CMprisMusicPlayer::Players() const
{
    QStringList lst;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
    {
        return lst;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, nTIMEOUT_MS);
    // An error or a timeout gives an empty list, the same as no players.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    {
        return lst;
    }
    for (const QString& rstr : reply.arguments().at(0).toStringList())
    {
        // The bus also lists unique names such as :1.42 and unrelated services.
        if (rstr.startsWith(QLatin1String("org.mpris.MediaPlayer2.")))
        {
            lst.append(rstr);
        }
    }
    return lst;
}

QStringList CMprisMusicPlayer::PlayingPlayers() const
{
    QStringList lst;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Players are asked in turn, so three that do not answer cost three timeouts on top of the
    // wait for ListNames.
    for (const QString& rstrService : Players())
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(rstrService, QString::fromLatin1(g_pszMPRIS_PATH),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(g_pszPLAYER) << QStringLiteral("PlaybackStatus");
        const QDBusMessage reply = bus.call(call, QDBus::Block, nTIMEOUT_MS);
        // Get returns the property inside a variant, which is unwrapped before comparing. A failed
        // call counts as not playing.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().at(0).value<QDBusVariant>().variant().toString() == QLatin1String("Playing"))
        {
            lst.append(rstrService);
        }
    }
    return lst;
}

void CMprisMusicPlayer::Send(const QString& rstrService, const char* pszMethod)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(rstrService, QString::fromLatin1(g_pszMPRIS_PATH),
                                       QString::fromLatin1(g_pszPLAYER), QString::fromLatin1(pszMethod));
    QDBusConnection::sessionBus().asyncCall(call, nTIMEOUT_MS);
}

bool CMprisMusicPlayer::IsPlaying()
{
    return !PlayingPlayers().isEmpty();
}

void CMprisMusicPlayer::Pause()
{
    for (const QString& rstrService : PlayingPlayers())
    {
        Send(rstrService, "Pause");
        // A second Pause before Play adds new players without repeating a name, so Play sends one
        // command to each.
        if (!m_lstPaused.contains(rstrService))
        {
            m_lstPaused.append(rstrService);
        }
    }
}

void CMprisMusicPlayer::Play()
{
    // A player the user had paused is not in the list and stays paused.
    for (const QString& rstrService : m_lstPaused)
    {
        Send(rstrService, "Play");
    }
    m_lstPaused.clear();
}
}  // namespace ui
}  // namespace platform
