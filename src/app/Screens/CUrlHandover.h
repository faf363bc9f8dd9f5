// One program per user: a second start with a URL hands the URL over the user's own socket in
// $XDG_RUNTIME_DIR to the program already running and ends. The running program takes one line
// of at most uMAX_LINE bytes per connection and passes it on; a URL given at start waits until
// the launch has ended. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;

class CUrlHandover : public QObject
{
    Q_OBJECT

public:
    static constexpr int uMAX_LINE = 4096;

    // fnOpen(url, providedAtLaunch) handles a URL.
    explicit CUrlHandover(std::function<void(const std::string&, bool)> fnOpen, QObject* pParent = nullptr);
    ~CUrlHandover() override;

    // The socket's path: empty when $XDG_RUNTIME_DIR is not set.
    static std::string SocketPath();
    // True when a running program took the URL.
    static bool SendToRunning(const std::string& rstrSocket, const std::string& rstrUrl);

    // Listens on the socket (a stale one left by a crash is replaced); false when it cannot.
    bool Listen(const std::string& rstrSocket);
    // The URL the program was started with; handled at LaunchEnded.
    void SetLaunchUrl(const std::string& rstrUrl) { m_strLaunchUrl = rstrUrl; }
    void LaunchEnded();
    // Lines taken from connections so far, passed on or not.
    unsigned LinesReceived() const { return m_uLines; }

private:
    void Accept();
    void Read(QLocalSocket* pSocket);

    std::function<void(const std::string&, bool)> m_fnOpen;
    std::unique_ptr<QLocalServer> m_pServer;
    std::string m_strLaunchUrl;
    bool m_bLaunched = false;
    unsigned m_uLines = 0;
};
