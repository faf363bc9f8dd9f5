// The country and provider picker: the manual-settings row, then per country a header (flag and
// name) and its providers with their logos, kept current by the list download. One per opening;
// going, it cancels its request.
#pragma once

#include <QAbstractListModel>
#include <QUrl>
#include <memory>
#include <string>

#include "app/Accounts/CProviderFormModel.h"
#include "app/Provision/CHttpsGet.h"

class CProviderDownloader;
class CPreconfiguredProviders;
class CZezuzAccountSettings;
class CZezuzSettings;

class CProviderPickerModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int sectionCount READ SectionCount NOTIFY reloaded)
    // No country yet and the list is still being fetched: the please-wait footer.
    Q_PROPERTY(bool pleaseWait READ IsWaiting NOTIFY reloaded)
    // No country and the list request failed: the footer offers a retry and the manual road.
    Q_PROPERTY(bool downloadFailed READ IsDownloadFailed NOTIFY reloaded)
    Q_PROPERTY(QString footer READ Footer CONSTANT)

public:
    enum ERowKind
    {
        eMANUAL = 0,
        eCOUNTRY = 1,
        ePROVIDER = 2,
    };
    enum ERole
    {
        eKIND = Qt::UserRole + 1,
        eSECTION,
        eCOUNTRY_INDEX,
        ePROVIDER_INDEX,
        eNAME,
        eIMAGE,
        // No image yet, and one is still to be fetched: a spinner stands for it meanwhile.
        eWAITING,
    };

    // With a settings store, its provisioning host and credential replace those of rEndpoint.
    CProviderPickerModel(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                         CZezuzSettings* pSettings, SAccountFormActions actions, QObject* pParent = nullptr);
    ~CProviderPickerModel() override;

    // Loads the stored list and fetches a fresh one when the hour rule allows.
    void Load();
    CProviderDownloader& Downloader() { return *m_pDownloader; }

    int rowCount(const QModelIndex& rParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& rIndex, int nRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int SectionCount() const;
    bool IsWaiting() const;
    bool IsDownloadFailed() const;
    // Asks for the list again after a failure, whatever the hour rule says.
    Q_INVOKABLE void retry();
    QString Footer() const;

    // The form for a provider (owned by the picker), or null for indexes outside the list.
    Q_INVOKABLE CProviderFormModel* selectProvider(int nCountry, int nProvider);
    // A temporary account for the manual road: enabled when no account is active, named.
    CZezuzAccountSettings* SelectManual();

signals:
    void reloaded();

private:
    struct SRow
    {
        ERowKind eKind;
        unsigned uCountry;
        unsigned uProvider;
        QString strName;
        QUrl image;
        bool bWaiting;
    };
    SRow Row(ERowKind eKind, unsigned uCountry, unsigned uProvider, const char* pszName, const char* pszImage) const;
    void Rebuild();
    QUrl StoredImage(const char* pszName) const;

    std::unique_ptr<CProviderDownloader> m_pDownloader;
    CZezuzSettings* m_pSettings;
    SAccountFormActions m_actions;
    std::vector<SRow> m_vecRows;
};
