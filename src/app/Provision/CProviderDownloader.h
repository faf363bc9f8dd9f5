// Keeps the stored provider list and the images it names current: at most once an hour a fresh
// list from the provisioning server, then every missing flag and logo, one request at a time.
// The download side of the provider picker; one per picker, its requests end with it.
#pragma once

#include <stdint.h>

#include <QObject>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/Provision/CHttpsGet.h"

class CPreconfiguredProviders;

class CProviderDownloader : public QObject
{
    Q_OBJECT
public:
    enum EHttpGetState
    {
        eIDLE = 0,
        eLIST = 1,
        eIMAGE = 2,
    };

    static constexpr uint64_t uLIST_LIFE_TIME_MS = 3600000;
    static constexpr size_t uMAX_IMAGE_BYTES = 256 * 1024;
    static constexpr const char* pszLIST_PATH = "/SipProviders/Providers.xml";
    static constexpr const char* pszIMAGE_PATH = "/SipProviders/Images/";
    static constexpr const char* pszIMAGE_FOLDER = "ProviderImages";

    CProviderDownloader(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                        QObject* pParent = nullptr);
    ~CProviderDownloader() override;

    // The list on screen: loaded from the stored file by Load, replaced when a list of another
    // version arrives. Shared, so a form opened on it keeps reading a valid entry.
    std::shared_ptr<CPreconfiguredProviders> GetList() const { return m_pList; }
    void Load();

    // Starts a list request when none ran in this process or the last one ended more than an
    // hour ago (on the framework's up-time).
    void DownloadProviderList();
    EHttpGetState GetState() const { return m_eState; }
    // The last list request failed (or could not start); a new request clears it.
    bool IsListFailed() const { return m_bListFailed; }
    const std::deque<std::string>& GetQueue() const { return m_queImages; }
    // The image of the list name is still to be fetched.
    bool IsImagePending(const char* pszName) const;

    // The stored image of a list name, or empty when the name is not a plain image name.
    std::string GetImagePath(const char* pszName) const;
    static bool IsImageName(const char* pszName);

    // Up-time of the last complete list download in this process.
    static std::optional<uint64_t> GetLastListDownloadMs();
    static void ResetLastListDownload();

signals:
    // The list object was replaced (another version arrived): the screen rebuilds.
    void listReplaced();
    // An image was stored: rows and headers pick it up.
    void imageStored();
    // An image will not come (refused, unreadable, or its request could not start).
    void imageFailed();
    // A list request began or failed.
    void listStateChanged();

private:
    void OnListDone(bool bOk, const std::string& strBody);
    void OnImageDone(bool bOk, const std::string& strBody);
    void BuildProvidersImagesToDownload();
    void QueueImage(const char* pszName);
    void DownloadProvidersImages();

    std::string m_strDocuments;
    CHttpsGet m_get;
    EHttpGetState m_eState = eIDLE;
    bool m_bListFailed = false;
    std::shared_ptr<CPreconfiguredProviders> m_pList;
    std::deque<std::string> m_queImages;
    // Names asked since the last list: each is asked once, whatever its answer.
    std::set<std::string> m_setAsked;
};
