/*
 * Fetches one document over HTTPS without blocking the Qt loop. Start builds the URL and
 * StartAttempt puts an easy handle on the multi handle; a timer then runs Poll, which moves the
 * transfer on and passes its end to OnAttemptDone. That either finishes the request or starts
 * another attempt, with the credential after a challenge or at a new place after a redirect.
 * Finish reports the outcome through the callback, while Cancel drops the request without calling
 * it.
 */
#include "app/Provision/CHttpsGet.h"

#include <curl/curl.h>
#include <stdio.h>
#include <strings.h>

#include <mutex>

#include "Framework/Kernel/CTimer.h"

namespace
{
// Each tick lets libcurl do what it can without waiting, so this is also roughly the longest delay
// before new data is noticed.
constexpr int nPOLL_INTERVAL_MS = 5;

void InitializeCurlOnce()
{
    // libcurl's global set-up must come before its other calls. The flag keeps it to one run,
    // however many objects are built and on whichever threads.
    static std::once_flag s_once;
    std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlPart(CURLU* pUrl, CURLUPart ePart, unsigned uFlags)
{
    char* psz = nullptr;
    // A part the URL does not have, such as a query, is reported as an error and comes back as an
    // empty string.
    if (curl_url_get(pUrl, ePart, &psz, uFlags) != CURLUE_OK || psz == nullptr)
    {
        return std::string();
    }
    std::string str(psz);
    curl_free(psz);
    return str;
}
}  // namespace

CHttpsGet::CHttpsGet(const SProvisioningEndpoint& rEndpoint, QObject* pParent) : QObject(pParent), m_endpoint(rEndpoint)
{
    InitializeCurlOnce();
    m_pMulti = curl_multi_init();
    m_timer.setInterval(nPOLL_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &CHttpsGet::Poll);
}

CHttpsGet::~CHttpsGet()
{
    // The easy handle has to leave the multi handle before the latter is cleaned up.
    DropEasy();
    if (m_pMulti != nullptr)
    {
        curl_multi_cleanup(m_pMulti);
    }
}

bool CHttpsGet::Start(const std::string& strPath, size_t uMaxBytes, FnDone fnDone)
{
    // No server named: nothing to ask.
    if (m_pEasy != nullptr || m_pMulti == nullptr || m_endpoint.strHost.empty())
    {
        return false;
    }
    m_fnDone = std::move(fnDone);
    m_uMaxBytes = uMaxBytes;
    // The credential flag and the redirect count belong to the whole request. StartAttempt must
    // not reset them, or a server could keep the request going round without end.
    m_bCredentialSent = false;
    m_uRedirects = 0;
    std::string strUrl = "https://" + m_endpoint.strHost + ":" + std::to_string(m_endpoint.uPort) + strPath;
    if (!StartAttempt(strUrl, false))
    {
        // When Start returns false the callback is dropped and not called, so the caller handles
        // that failure itself.
        m_fnDone = nullptr;
        return false;
    }
    return true;
}

void CHttpsGet::Cancel()
{
    DropEasy();
    m_fnDone = nullptr;
}

bool CHttpsGet::StartAttempt(const std::string& strUrl, bool bWithCredential)
{
    DropEasy();
    m_pEasy = curl_easy_init();
    if (m_pEasy == nullptr)
    {
        return false;
    }
    m_strUrl = strUrl;
    // Clears what an earlier attempt delivered, such as the page sent with a 401, so that only the
    // last response can reach the callback.
    m_strBody.clear();
    m_bOverLimit = false;
    curl_easy_setopt(m_pEasy, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(m_pEasy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_pEasy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_pEasy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_endpoint.strCaFile.empty())
    {
        curl_easy_setopt(m_pEasy, CURLOPT_CAINFO, m_endpoint.strCaFile.c_str());
    }
    // Redirects are checked here, one by one, before anything is sent to the new place.
    curl_easy_setopt(m_pEasy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_pEasy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // The time-out is judged on the framework's clock in Poll; libcurl's own, of the same length,
    // only backs it up.
    curl_easy_setopt(m_pEasy, CURLOPT_TIMEOUT, nTIMEOUT_S);
    curl_easy_setopt(m_pEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_pEasy, CURLOPT_HTTPGET, 1L);
    // Lets libcurl refuse early when the server states a length. OnBody enforces the same limit
    // when it does not.
    curl_easy_setopt(m_pEasy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_uMaxBytes));
    curl_easy_setopt(m_pEasy, CURLOPT_WRITEFUNCTION, &CHttpsGet::OnBody);
    curl_easy_setopt(m_pEasy, CURLOPT_WRITEDATA, this);
    if (bWithCredential)
    {
        curl_easy_setopt(m_pEasy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(m_pEasy, CURLOPT_USERNAME, m_endpoint.strUser.c_str());
        curl_easy_setopt(m_pEasy, CURLOPT_PASSWORD, m_endpoint.strPassword.c_str());
    }
    if (curl_multi_add_handle(m_pMulti, m_pEasy) != CURLM_OK)
    {
        // The handle never joined the multi handle, so it is freed here and not through DropEasy,
        // which would remove it first. Clearing the pointer keeps IsRunning false.
        curl_easy_cleanup(m_pEasy);
        m_pEasy = nullptr;
        return false;
    }
    // The time-out counts per attempt. A first try, three redirects and one answer to a challenge
    // make five attempts, so a request can last about 5 x 45 = 225 seconds.
    m_uAttemptStartMs = CTimer::GetSystemUpTimeMs();
    m_timer.start();
    return true;
}

size_t CHttpsGet::OnBody(char* pData, size_t uSize, size_t uCount, void* pThis)
{
    CHttpsGet* pSelf = static_cast<CHttpsGet*>(pThis);
    size_t uBytes = uSize * uCount;
    // With a limit of 1000 and 900 bytes held, a piece of 200 is refused, while one of 100 fits
    // exactly. Returning fewer bytes than were offered makes libcurl fail the transfer.
    if (pSelf->m_strBody.size() + uBytes > pSelf->m_uMaxBytes)
    {
        // Aborts the transfer: a body over the limit is never kept in part.
        pSelf->m_bOverLimit = true;
        return 0;
    }
    pSelf->m_strBody.append(pData, uBytes);
    return uBytes;
}

void CHttpsGet::Poll()
{
    if (m_pEasy == nullptr)
    {
        m_timer.stop();
        return;
    }
    int nRunning = 0;
    curl_multi_perform(m_pMulti, &nRunning);
    int nLeft = 0;
    while (CURLMsg* pMsg = curl_multi_info_read(m_pMulti, &nLeft))
    {
        if (pMsg->msg == CURLMSG_DONE && pMsg->easy_handle == m_pEasy)
        {
            OnAttemptDone(static_cast<int>(pMsg->data.result));
            // The handle this message belonged to is gone by now, and a new attempt or request may
            // have begun, so the loop must not go on.
            return;
        }
    }
    // Checked after the messages, so a transfer that completes in this very tick still counts.
    if (CTimer::GetSystemUpTimeMs() - m_uAttemptStartMs >= static_cast<uint64_t>(nTIMEOUT_S) * 1000u)
    {
        fprintf(stderr, "CHttpsGet-Timed out\n");
        Finish(false);
    }
}

std::string CHttpsGet::SameOriginUrl(const char* pszUrl) const
{
    CURLU* pUrl = curl_url();
    if (pUrl == nullptr || curl_url_set(pUrl, CURLUPART_URL, pszUrl, 0) != CURLUE_OK)
    {
        curl_url_cleanup(pUrl);
        return std::string();
    }
    std::string strScheme = UrlPart(pUrl, CURLUPART_SCHEME, 0);
    std::string strHost = UrlPart(pUrl, CURLUPART_HOST, 0);
    std::string strPort = UrlPart(pUrl, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // Rebuilt from its parts: a relative location comes back with the credential of the
    // request it answered as user information.
    std::string strPath = UrlPart(pUrl, CURLUPART_PATH, 0);
    std::string strQuery = UrlPart(pUrl, CURLUPART_QUERY, 0);
    curl_url_cleanup(pUrl);
    if (strcasecmp(strScheme.c_str(), "https") != 0 || strcasecmp(strHost.c_str(), m_endpoint.strHost.c_str()) != 0 ||
        strPort != std::to_string(m_endpoint.uPort))
    {
        return std::string();
    }
    return "https://" + m_endpoint.strHost + ":" + strPort + strPath + (strQuery.empty() ? "" : "?" + strQuery);
}

void CHttpsGet::OnAttemptDone(int nCurlResult)
{
    long nStatus = 0;
    curl_easy_getinfo(m_pEasy, CURLINFO_RESPONSE_CODE, &nStatus);
    // The transfer result comes before the status, because a broken transfer can still have
    // delivered a 200 header.
    if (nCurlResult != CURLE_OK || m_bOverLimit)
    {
        fprintf(stderr, "CHttpsGet-Transfer failed (%d)%s\n", nCurlResult, m_bOverLimit ? ", body over limit" : "");
        Finish(false);
        return;
    }
    if (nStatus == 401)
    {
        struct curl_header* pHeader = nullptr;
        bool bBasic = curl_easy_header(m_pEasy, "WWW-Authenticate", 0, CURLH_HEADER, -1, &pHeader) == CURLHE_OK &&
                      pHeader != nullptr && strncasecmp(pHeader->value, "Basic", 5) == 0;
        // Answered once: a second challenge means the credential was refused.
        if (!bBasic || m_bCredentialSent)
        {
            fprintf(stderr, "CHttpsGet-Challenge failed\n");
            Finish(false);
            return;
        }
        m_bCredentialSent = true;
        std::string strUrl = m_strUrl;
        if (!StartAttempt(strUrl, true))
        {
            Finish(false);
        }
        return;
    }
    if (nStatus >= 300 && nStatus < 400)
    {
        char* pszLocation = nullptr;
        curl_easy_getinfo(m_pEasy, CURLINFO_REDIRECT_URL, &pszLocation);
        std::string strUrl = pszLocation != nullptr ? SameOriginUrl(pszLocation) : std::string();
        // The count rises only for a location that passed the check: three redirects are followed
        // and the fourth is refused. A 3xx response without a location ends here too.
        if (strUrl.empty() || ++m_uRedirects > uMAX_REDIRECTS)
        {
            fprintf(stderr, "CHttpsGet-Redirect refused\n");
            Finish(false);
            return;
        }
        // The credential is not carried over; the new place challenges again if it wants it.
        if (!StartAttempt(strUrl, false))
        {
            Finish(false);
        }
        return;
    }
    Finish(nStatus == 200);
}

void CHttpsGet::Finish(bool bOk)
{
    // The handle goes first, so IsRunning is already false in the callback and it may call Start
    // again. For the same reason the callback and the body are moved into locals: a new Start
    // overwrites both members.
    DropEasy();
    FnDone fnDone = std::move(m_fnDone);
    m_fnDone = nullptr;
    std::string strBody;
    if (bOk)
    {
        strBody.swap(m_strBody);
    }
    m_strBody.clear();
    if (fnDone)
    {
        fnDone(bOk, strBody);
    }
}

void CHttpsGet::DropEasy()
{
    m_timer.stop();
    if (m_pEasy != nullptr)
    {
        // libcurl requires the handle to be taken off the multi handle before it is freed.
        curl_multi_remove_handle(m_pMulti, m_pEasy);
        curl_easy_cleanup(m_pEasy);
        m_pEasy = nullptr;
    }
}
