// One program per user: a second start hands its URL (an empty line when it has none) over the
// user's own socket in $XDG_RUNTIME_DIR to the program already running and ends. The running
// program takes one line of at most uMAX_LINE bytes per connection, passes a URL on and answers
// "ok" (or "no" when it drops it); the second start counts the URL delivered only on "ok", and
// tries again while the running program is busy. A URL given at start waits until the launch has
// ended. At most uMAX_CONNECTIONS connections are held,
// each for at most the idle limit. Main thread only.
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
    static constexpr int uMAX_CONNECTIONS = 8;
    static constexpr int nIDLE_LIMIT_MS = 2000;
    // How long a second start keeps trying to hand its URL over.
    static constexpr int nHANDOVER_MS = 5000;

    enum EHandover
    {
        eNOT_RUNNING = 0,  // nobody listens: this start is the program
        eTAKEN = 1,        // the running program took the URL
        eNOT_TAKEN = 2     // a program runs but did not take it (busy, or the URL is unusable)
    };

    // fnOpen(url, providedAtLaunch) handles a URL.
    explicit CUrlHandover(std::function<void(const std::string&, bool)> fnOpen, QObject* pParent = nullptr);
    ~CUrlHandover() override;

    // The socket's path: empty when $XDG_RUNTIME_DIR is not set.
    static std::string SocketPath();
    // Hands the URL to the running program, trying again for up to nMs while it is busy.
    static EHandover SendToRunning(const std::string& rstrSocket, const std::string& rstrUrl, int nMs = nHANDOVER_MS);

    // Listens on the socket (a stale one left by a crash is replaced); false when it cannot or
    // another program answers on it.
    bool Listen(const std::string& rstrSocket);
    // How long a connection may stay without its line.
    void SetIdleLimitMs(int nMs) { m_nIdleLimitMs = nMs; }
    // The URL the program was started with; handled at LaunchEnded.
    void SetLaunchUrl(const std::string& rstrUrl) { m_strLaunchUrl = rstrUrl; }
    void LaunchEnded();
    // Lines taken from connections so far, passed on or not.
    unsigned LinesReceived() const { return m_uLines; }
    // Connections held open now, waiting for their line.
    int HeldConnections() const { return m_nHeld; }

private:
    void Accept();
    void Read(QLocalSocket* pSocket);
    // Closes a held connection and stops counting it (once).
    void Release(QLocalSocket* pSocket);
    // Takes a received line; false when it is dropped.
    bool Take(const QByteArray& rLine);

    std::function<void(const std::string&, bool)> m_fnOpen;
    std::unique_ptr<QLocalServer> m_pServer;
    std::string m_strLaunchUrl;
    int m_nIdleLimitMs = nIDLE_LIMIT_MS;
    int m_nHeld = 0;
    bool m_bLaunched = false;
    unsigned m_uLines = 0;
};
