#include "app/Screens/CUrlHandover.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

namespace
{
constexpr int nCONNECT_MS = 2000;
// Set on a connection while it counts as held.
constexpr const char* pszHELD = "kvHeld";

// True when a program listens at the path.
bool Answers(const QString& rstrPath)
{
    QLocalSocket probe;
    probe.connectToServer(rstrPath);
    const bool bAnswers = probe.waitForConnected(nCONNECT_MS);
    probe.abort();
    return bAnswers;
}
}  // namespace

CUrlHandover::CUrlHandover(std::function<void(const std::string&, bool)> fnOpen, QObject* pParent)
    : QObject(pParent), m_fnOpen(std::move(fnOpen))
{
}

CUrlHandover::~CUrlHandover()
{
    // Connections closed with the server no longer report to this half-destroyed object.
    if (m_pServer != nullptr)
    {
        for (QLocalSocket* pSocket : m_pServer->findChildren<QLocalSocket*>())
        {
            pSocket->disconnect(this);
        }
    }
}

std::string CUrlHandover::SocketPath()
{
    const char* psz = getenv("XDG_RUNTIME_DIR");
    return psz != nullptr && psz[0] == '/' ? std::string(psz) + "/kavelo-vumo.socket" : std::string();
}

namespace
{
constexpr int nRETRY_PAUSE_MS = 100;

int MsLeft(const std::chrono::steady_clock::time_point& rtEnd)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtEnd - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0));
}
}  // namespace

CUrlHandover::EHandover CUrlHandover::SendToRunning(const std::string& rstrSocket, const std::string& rstrUrl, int nMs)
{
    if (rstrSocket.empty())
    {
        return eNOT_RUNNING;
    }
    const bool bUsable = rstrUrl.size() < uMAX_LINE && rstrUrl.find('\n') == std::string::npos;
    const QByteArray line = QByteArray::fromStdString(rstrUrl) + '\n';
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    for (bool bFirst = true;; bFirst = false)
    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(rstrSocket));
        if (!socket.waitForConnected(std::max(MsLeft(tEnd), 1)))
        {
            const QLocalSocket::LocalSocketError eError = socket.error();
            if (bFirst &&
                (eError == QLocalSocket::ServerNotFoundError || eError == QLocalSocket::ConnectionRefusedError))
            {
                return eNOT_RUNNING;
            }
        }
        else
        {
            if (!bUsable)
            {
                return eNOT_TAKEN;
            }
            socket.write(line);
            // The answer, or the end of a connection the busy program closed at once.
            QByteArray answer;
            if (socket.waitForBytesWritten(std::max(MsLeft(tEnd), 1)))
            {
                while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
                       socket.waitForReadyRead(std::max(MsLeft(tEnd), 1)))
                {
                }
                answer = socket.readLine(16);
            }
            socket.abort();
            if (answer == "ok\n")
            {
                return eTAKEN;
            }
            if (answer == "no\n")
            {
                return eNOT_TAKEN;
            }
        }
        if (MsLeft(tEnd) <= nRETRY_PAUSE_MS)
        {
            return eNOT_TAKEN;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(nRETRY_PAUSE_MS));
    }
}

bool CUrlHandover::Listen(const std::string& rstrSocket)
{
    if (rstrSocket.empty())
    {
        return false;
    }
    const QString strPath = QString::fromStdString(rstrSocket);
    // The path of a program that runs stays its own (a listen would replace it); only one a crash
    // left behind is taken.
    if (Answers(strPath))
    {
        return false;
    }
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(strPath))
    {
        QLocalServer::removeServer(strPath);
        if (!m_pServer->listen(strPath))
        {
            m_pServer.reset();
            return false;
        }
    }
    connect(m_pServer.get(), &QLocalServer::newConnection, this, &CUrlHandover::Accept);
    return true;
}

void CUrlHandover::Accept()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection())
    {
        // Each held connection costs a descriptor: beyond the cap a new one is closed at once; a
        // held one that sends no line in time is closed too.
        if (m_nHeld >= uMAX_CONNECTIONS)
        {
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        ++m_nHeld;
        pSocket->setProperty(pszHELD, true);
        connect(pSocket, &QLocalSocket::disconnected, this, [this, pSocket] { Release(pSocket); });
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { Read(pSocket); });
        QTimer::singleShot(m_nIdleLimitMs, pSocket, [this, pSocket] { Release(pSocket); });
        Read(pSocket);
    }
}

void CUrlHandover::Release(QLocalSocket* pSocket)
{
    if (!pSocket->property(pszHELD).toBool())
    {
        return;
    }
    pSocket->setProperty(pszHELD, false);
    --m_nHeld;
    pSocket->abort();
    pSocket->deleteLater();
}

void CUrlHandover::Read(QLocalSocket* pSocket)
{
    if (!pSocket->canReadLine())
    {
        // A line longer than allowed is not waited for.
        if (pSocket->bytesAvailable() >= uMAX_LINE)
        {
            Release(pSocket);
        }
        return;
    }
    const QByteArray line = pSocket->readLine(uMAX_LINE + 1);
    if (line.endsWith('\n'))
    {
        // Told before the connection closes: the second start ends well only on "ok".
        pSocket->write(Take(line.chopped(1)) ? "ok\n" : "no\n");
        pSocket->flush();
    }
    Release(pSocket);
}

bool CUrlHandover::Take(const QByteArray& rLine)
{
    ++m_uLines;
    // A second start without a URL: it only ends.
    if (rLine.isEmpty())
    {
        return true;
    }
    if (!m_bLaunched)
    {
        // Before the tabs exist the first URL waits as the launch URL; while one waits, a later
        // one is refused.
        if (!m_strLaunchUrl.empty())
        {
            return false;
        }
        m_strLaunchUrl = rLine.toStdString();
        return true;
    }
    if (m_fnOpen)
    {
        m_fnOpen(rLine.toStdString(), false);
    }
    return true;
}

void CUrlHandover::LaunchEnded()
{
    m_bLaunched = true;
    if (!m_strLaunchUrl.empty() && m_fnOpen)
    {
        const std::string strUrl = m_strLaunchUrl;
        m_strLaunchUrl.clear();
        m_fnOpen(strUrl, true);
    }
}
