/*
 * Runs one request at a time over m_get, with m_eState as the gate: a request starts only from
 * eIDLE, and each completion sets eIDLE before anything else. A list answer goes to OnListDone,
 * which stores the text, may swap the list on screen and queues the images it names.
 * DownloadProvidersImages then requests the head of the queue, and OnImageDone stores that image
 * and asks for the next. Load only reads the stored file and queues no image. The time of the last
 * complete list is shared by all objects in the process.
 */
#include "app/Provision/CProviderDownloader.h"

#include <algorithm>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <optional>

#include "Framework/Kernel/CTimer.h"
#include "app/Provision/CPreconfiguredProviders.h"

namespace
{
// Main thread only, like the screens that read it.
std::optional<uint64_t> s_oLastListDownloadMs;

bool FileExists(const std::string& strPath)
{
    struct stat st = {};
    return stat(strPath.c_str(), &st) == 0;
}

// No slash passes at any position, so an accepted name stays a single path component inside the
// image folder.
bool IsNameChar(char c, bool bFirst)
{
    bool bAlnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return bAlnum || (!bFirst && (c == '.' || c == '_' || c == '-'));
}
}  // namespace

// The list object exists from here on, empty until Load, so GetList never returns null.
CProviderDownloader::CProviderDownloader(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                                         QObject* pParent)
    : QObject(pParent),
      m_strDocuments(strDocuments),
      m_get(rEndpoint, this),
      m_pList(std::make_shared<CPreconfiguredProviders>(strDocuments.c_str()))
{
}

CProviderDownloader::~CProviderDownloader()
{
    // The callbacks given to m_get capture this, so the request is cancelled while the members
    // they use still exist.
    m_get.Cancel();
}

void CProviderDownloader::Load()
{
    m_pList->LoadProvidersDocument();
}

std::optional<uint64_t> CProviderDownloader::GetLastListDownloadMs()
{
    return s_oLastListDownloadMs;
}

void CProviderDownloader::ResetLastListDownload()
{
    s_oLastListDownloadMs.reset();
}

bool CProviderDownloader::IsImageName(const char* pszName)
{
    // ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}\.(png|jpg|jpeg|gif)$
    if (pszName == nullptr)
    {
        return false;
    }
    size_t uLength = strlen(pszName);
    const char* pszDot = strrchr(pszName, '.');
    // The last dot splits the name: "a.b.png" has the stem "a.b". A name without a dot, or with
    // nothing before it, is refused.
    if (pszDot == nullptr || pszDot == pszName)
    {
        return false;
    }
    size_t uStem = static_cast<size_t>(pszDot - pszName);
    if (uStem > 64)
    {
        return false;
    }
    for (size_t u = 0; u < uStem; ++u)
    {
        if (!IsNameChar(pszName[u], u == 0))
        {
            return false;
        }
    }
    const char* pszExtension = pszDot + 1;
    (void)uLength;
    // Case counts: "logo.PNG" is refused.
    return strcmp(pszExtension, "png") == 0 || strcmp(pszExtension, "jpg") == 0 || strcmp(pszExtension, "jpeg") == 0 ||
           strcmp(pszExtension, "gif") == 0;
}

std::string CProviderDownloader::GetImagePath(const char* pszName) const
{
    if (!IsImageName(pszName))
    {
        return std::string();
    }
    return m_strDocuments + "/" + pszIMAGE_FOLDER + "/" + pszName;
}

void CProviderDownloader::DownloadProviderList()
{
    uint64_t uNow = CTimer::GetSystemUpTimeMs();
    // The comparison is strict: after a list completed at 1000000 ms, a call at 4600000 is not yet
    // due and one at 4600001 is.
    bool bDue = !s_oLastListDownloadMs.has_value() || uNow - *s_oLastListDownloadMs > uLIST_LIFE_TIME_MS;
    if (m_eState != eIDLE || !bDue)
    {
        return;
    }
    const bool bStarted = m_get.Start(pszLIST_PATH, CPreconfiguredProviders::uMAX_LIST_BYTES,
                                      [this](bool bOk, const std::string& strBody) { OnListDone(bOk, strBody); });
    m_eState = bStarted ? eLIST : eIDLE;
    m_bListFailed = !bStarted;
    emit listStateChanged();
}

void CProviderDownloader::OnListDone(bool bOk, const std::string& strBody)
{
    // Any failure leaves the stored file and the screen as they were; the next picker asks again.
    m_eState = eIDLE;
    m_bListFailed = !bOk;
    emit listStateChanged();
    if (!bOk || strBody.empty())
    {
        return;
    }
    // Parsed into a fresh object because a refused text still leaves its partial content in the
    // object; m_pList and the forms reading it must not see that.
    auto pNew = std::make_shared<CPreconfiguredProviders>(m_strDocuments.c_str());
    if (!pNew->UpdateProvidersDocument(strBody))
    {
        fprintf(stderr, "CProviderDownloader-Received list refused\n");
        m_bListFailed = true;
        emit listStateChanged();
        return;
    }
    // Stamped only once the list is stored, so a failed, empty or refused answer does not hold
    // back the next request.
    s_oLastListDownloadMs = CTimer::GetSystemUpTimeMs();
    // Versions are compared for equality, not order, so an older one also replaces the list. With
    // the same version the file has been rewritten but the object on screen stays.
    if (strcmp(pNew->GetVersion(), m_pList->GetVersion()) != 0)
    {
        m_pList = pNew;
        emit listReplaced();
    }
    m_setAsked.clear();
    BuildProvidersImagesToDownload();
}

void CProviderDownloader::QueueImage(const char* pszName)
{
    std::string strPath = GetImagePath(pszName);
    if (strPath.empty())
    {
        if (pszName != nullptr)
        {
            fprintf(stderr, "CProviderDownloader-Image name refused\n");
        }
        return;
    }
    // A stored image is never fetched again, and the set drops repeats, such as one icon used by
    // providers in two countries.
    if (FileExists(strPath) || !m_setAsked.insert(pszName).second)
    {
        return;
    }
    m_queImages.emplace_back(pszName);
}

void CProviderDownloader::BuildProvidersImagesToDownload()
{
    unsigned uCountries = m_pList->GetCountryCount();
    for (unsigned uCountry = 0; uCountry < uCountries; ++uCountry)
    {
        QueueImage(m_pList->GetCountryDetail(uCountry, "Flag"));
        unsigned uProviders = m_pList->GetProviderCount(uCountry);
        for (unsigned uProvider = 0; uProvider < uProviders; ++uProvider)
        {
            QueueImage(m_pList->GetProviderDetail(uCountry, uProvider, "Icon"));
        }
    }
    DownloadProvidersImages();
}

bool CProviderDownloader::IsImagePending(const char* pszName) const
{
    return pszName != nullptr && std::find(m_queImages.begin(), m_queImages.end(), pszName) != m_queImages.end();
}

void CProviderDownloader::DownloadProvidersImages()
{
    // A name whose request cannot start is dropped and the next one tried; the loop ends at the
    // first request that starts or when the queue is empty.
    while (m_eState == eIDLE && !m_queImages.empty())
    {
        QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(m_queImages.front()));
        std::string strPath = std::string(pszIMAGE_PATH) + encoded.toStdString();
        if (m_get.Start(strPath, uMAX_IMAGE_BYTES,
                        [this](bool bOk, const std::string& strBody) { OnImageDone(bOk, strBody); }))
        {
            // The name stays at the head of the queue while its request runs, so IsImagePending
            // still reports it.
            m_eState = eIMAGE;
            return;
        }
        m_queImages.pop_front();
        emit imageFailed();
    }
}

void CProviderDownloader::OnImageDone(bool bOk, const std::string& strBody)
{
    m_eState = eIDLE;
    if (!m_queImages.empty())
    {
        // Copied before the pop destroys it, and popped before the signals so that listeners no
        // longer find the image pending.
        std::string strName = m_queImages.front();
        m_queImages.pop_front();
        QImage image;
        // Decoding is only a test that the bytes are an image; what gets stored is the body as
        // received.
        bool bImage =
            bOk && !strBody.empty() &&
            image.loadFromData(reinterpret_cast<const uchar*>(strBody.data()), static_cast<int>(strBody.size()));
        std::string strFolder = m_strDocuments + "/" + pszIMAGE_FOLDER;
        // The result is not checked: an existing folder is the normal case, and if there is none
        // the write below fails and imageFailed follows.
        mkdir(strFolder.c_str(), 0700);
        if (bImage && WriteFileAtomically(GetImagePath(strName.c_str()), strBody.data(), strBody.size()))
        {
            emit imageStored();
        }
        else
        {
            fprintf(stderr, "CProviderDownloader-Image %s not stored\n", strName.c_str());
            emit imageFailed();
        }
    }
    DownloadProvidersImages();
}
