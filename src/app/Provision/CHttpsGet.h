// One HTTPS GET on libcurl's multi interface, driven from the Qt loop so that its end is
// reported on the thread that started it. Peer verification is always on; the Basic credential
// is sent only after a 401 Basic challenge and only once; redirects stay on the same scheme,
// host and port and never carry the credential.
#pragma once

#include <stdint.h>

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

typedef void CURL;
typedef void CURLM;

// Where the provisioning server lives and how to answer its challenge. The application takes the
// host and credential from its settings, which hold their defaults; neither is ever traced.
struct SProvisioningEndpoint
{
    std::string strHost;
    uint16_t uPort = 443;
    std::string strUser;
    std::string strPassword;
    // An extra trust anchor file (tests); empty: the system's store only.
    std::string strCaFile;
};

class CHttpsGet : public QObject
{
    Q_OBJECT
public:
    static constexpr long nTIMEOUT_S = 45;
    static constexpr unsigned uMAX_REDIRECTS = 3;

    // Success is a complete 200 response within the size limit; anything else is a failure
    // with the body dropped.
    using FnDone = std::function<void(bool bOk, const std::string& strBody)>;

    CHttpsGet(const SProvisioningEndpoint& rEndpoint, QObject* pParent = nullptr);
    ~CHttpsGet() override;

    // False when a request is already running or cannot be started. The path is appended to
    // https://host:port as given (the caller escapes it).
    bool Start(const std::string& strPath, size_t uMaxBytes, FnDone fnDone);
    void Cancel();
    bool IsRunning() const { return m_pEasy != nullptr; }

private:
    static size_t OnBody(char* pData, size_t uSize, size_t uCount, void* pThis);
    bool StartAttempt(const std::string& strUrl, bool bWithCredential);
    void Poll();
    void OnAttemptDone(int nCurlResult);
    void Finish(bool bOk);
    void DropEasy();
    // The location without user information when it stays on the server's scheme, host and
    // port; empty otherwise.
    std::string SameOriginUrl(const char* pszUrl) const;

    SProvisioningEndpoint m_endpoint;
    CURLM* m_pMulti = nullptr;
    CURL* m_pEasy = nullptr;
    QTimer m_timer;
    FnDone m_fnDone;
    std::string m_strBody;
    size_t m_uMaxBytes = 0;
    bool m_bOverLimit = false;
    bool m_bCredentialSent = false;
    unsigned m_uRedirects = 0;
    uint64_t m_uAttemptStartMs = 0;
    std::string m_strUrl;
};
