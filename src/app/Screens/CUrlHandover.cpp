#include "app/Screens/CUrlHandover.h"

#include <stdlib.h>

#include <QLocalServer>
#include <QLocalSocket>

CUrlHandover::CUrlHandover(std::function<void(const std::string&, bool)> fnOpen, QObject* pParent)
    : QObject(pParent), m_fnOpen(std::move(fnOpen))
{
}

CUrlHandover::~CUrlHandover() = default;

std::string CUrlHandover::SocketPath()
{
    const char* psz = getenv("XDG_RUNTIME_DIR");
    return psz != nullptr && psz[0] == '/' ? std::string(psz) + "/kavelo-vumo.socket" : std::string();
}

bool CUrlHandover::SendToRunning(const std::string& rstrSocket, const std::string& rstrUrl)
{
    if (rstrSocket.empty() || rstrUrl.size() >= uMAX_LINE || rstrUrl.find('\n') != std::string::npos)
    {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(rstrSocket));
    if (!socket.waitForConnected(2000))
    {
        return false;
    }
    const QByteArray line = QByteArray::fromStdString(rstrUrl) + '\n';
    socket.write(line);
    const bool bSent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
    {
        socket.waitForDisconnected(2000);
    }
    return bSent;
}

bool CUrlHandover::Listen(const std::string& rstrSocket)
{
    if (rstrSocket.empty())
    {
        return false;
    }
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString strPath = QString::fromStdString(rstrSocket);
    if (!m_pServer->listen(strPath))
    {
        // Nobody answers on it (checked by the caller's send): a crash left it behind.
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
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { Read(pSocket); });
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        Read(pSocket);
    }
}

void CUrlHandover::Read(QLocalSocket* pSocket)
{
    if (!pSocket->canReadLine())
    {
        // A line longer than allowed is not waited for.
        if (pSocket->bytesAvailable() >= uMAX_LINE)
        {
            pSocket->abort();
        }
        return;
    }
    QByteArray line = pSocket->readLine(uMAX_LINE + 1);
    pSocket->disconnectFromServer();
    if (!line.endsWith('\n'))
    {
        return;
    }
    line.chop(1);
    ++m_uLines;
    if (!m_bLaunched)
    {
        // Before the tabs exist the first URL waits as the launch URL; while one waits, a later
        // one is dropped.
        if (m_strLaunchUrl.empty())
        {
            m_strLaunchUrl = line.toStdString();
        }
        return;
    }
    if (m_fnOpen)
    {
        m_fnOpen(line.toStdString(), false);
    }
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
