/*
 * Turns the downloader's provider list into a flat row model, with one manual row first, then a
 * row per country followed by its providers, and hands out the account form or temporary account
 * for what is chosen. The rows are a snapshot: a replaced list, a stored image or a failed one
 * leads to a full rebuild, while a mere change of the list's state just emits reloaded. The
 * section count and the two footer states are read from the downloader's current list and not from
 * the rows. Load must run to start the request, since the constructor just connects the signals.
 */
#include "app/Accounts/CProviderPickerModel.h"

#include <QFileInfo>
#include <QImageReader>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Provision/CPreconfiguredProviders.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// The server and credential come from the settings store when there is one; the given endpoint
// keeps the port and any extra trust anchor.
SProvisioningEndpoint EndpointFromSettings(SProvisioningEndpoint endpoint, CZezuzSettings* pSettings)
{
    // The endpoint was taken by value, so the caller's own copy keeps its host and credential.
    if (pSettings != nullptr)
    {
        endpoint.strHost = pSettings->GetProvisioningHost().CStr();
        endpoint.strUser = pSettings->GetProvisioningUser().CStr();
        endpoint.strPassword = pSettings->GetProvisioningPassword().CStr();
    }
    return endpoint;
}
}  // namespace

CProviderPickerModel::CProviderPickerModel(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                                           CZezuzSettings* pSettings, SAccountFormActions actions, QObject* pParent)
    : QAbstractListModel(pParent),
      m_pDownloader(std::make_unique<CProviderDownloader>(strDocuments, EndpointFromSettings(rEndpoint, pSettings))),
      m_pSettings(pSettings),
      m_actions(std::move(actions))
{
    // New rows are needed when the list or an image changes, because each row stores its image
    // address and spinner flag as they were when it was built.
    connect(m_pDownloader.get(), &CProviderDownloader::listReplaced, this, &CProviderPickerModel::Rebuild);
    connect(m_pDownloader.get(), &CProviderDownloader::imageStored, this, &CProviderPickerModel::Rebuild);
    // A flag or logo that will not come stops its spinner.
    connect(m_pDownloader.get(), &CProviderDownloader::imageFailed, this, &CProviderPickerModel::Rebuild);
    // The rows stay as they are here. The signal is passed on so that the properties bound to
    // reloaded, such as pleaseWait and downloadFailed, are read again.
    connect(m_pDownloader.get(), &CProviderDownloader::listStateChanged, this, &CProviderPickerModel::reloaded);
}

// Defined here because the header just forward-declares CProviderDownloader, and the unique_ptr
// needs the complete type to delete it.
CProviderPickerModel::~CProviderPickerModel() = default;

void CProviderPickerModel::Load()
{
    // The stored list is read and shown before the request goes out, so the user sees the known
    // providers while a fresh list is on its way.
    m_pDownloader->Load();
    Rebuild();
    m_pDownloader->DownloadProviderList();
}

QUrl CProviderPickerModel::StoredImage(const char* pszName) const
{
    std::string strPath = m_pDownloader->GetImagePath(pszName);
    // A path alone is not enough: the downloader may name a file that is not on disk, and the row
    // must then count as having no image so that the spinner can show.
    if (strPath.empty() || !QFileInfo::exists(QString::fromStdString(strPath)))
    {
        return QUrl();
    }
    return QUrl::fromLocalFile(QString::fromStdString(strPath));
}

CProviderPickerModel::SRow CProviderPickerModel::Row(ERowKind eKind, unsigned uCountry, unsigned uProvider,
                                                     const char* pszName, const char* pszImage) const
{
    // Entries lacking a required element show empty texts.
    SRow stRow{eKind, uCountry, uProvider, QString::fromUtf8(pszName != nullptr ? pszName : ""), StoredImage(pszImage),
               false};
    // The spinner needs both conditions. An image that failed is no longer pending, so its row
    // shows neither picture nor spinner after the rebuild.
    stRow.bWaiting = stRow.image.isEmpty() && m_pDownloader->IsImagePending(pszImage);
    return stRow;
}

void CProviderPickerModel::Rebuild()
{
    // The whole model is reset, so views drop their indexes and the row order may change freely
    // until endResetModel.
    beginResetModel();
    m_vecRows.clear();
    m_vecRows.push_back(SRow{eMANUAL,
                             0,
                             0,
                             QString::fromStdString(platform::ui::LocalizedString("NewSipAccountDefineManually")),
                             {},
                             false});
    // Holding the shared pointer keeps this list, and the texts read from it, alive through the
    // loop even if the downloader takes up another one.
    std::shared_ptr<CPreconfiguredProviders> pList = m_pDownloader->GetList();
    unsigned uCountries = pList->GetCountryCount();
    for (unsigned uCountry = 0; uCountry < uCountries; ++uCountry)
    {
        m_vecRows.push_back(Row(eCOUNTRY, uCountry, 0, pList->GetCountryDetail(uCountry, "Name"),
                                pList->GetCountryDetail(uCountry, "Flag")));
        unsigned uProviders = pList->GetProviderCount(uCountry);
        for (unsigned uProvider = 0; uProvider < uProviders; ++uProvider)
        {
            m_vecRows.push_back(Row(ePROVIDER, uCountry, uProvider,
                                    pList->GetProviderDetail(uCountry, uProvider, "Name"),
                                    pList->GetProviderDetail(uCountry, uProvider, "Icon")));
        }
    }
    endResetModel();
    emit reloaded();
}

int CProviderPickerModel::rowCount(const QModelIndex& rParent) const
{
    return rParent.isValid() ? 0 : static_cast<int>(m_vecRows.size());
}

QVariant CProviderPickerModel::data(const QModelIndex& rIndex, int nRole) const
{
    if (!rIndex.isValid() || rIndex.row() < 0 || static_cast<size_t>(rIndex.row()) >= m_vecRows.size())
    {
        return QVariant();
    }
    const SRow& rRow = m_vecRows[static_cast<size_t>(rIndex.row())];
    switch (nRole)
    {
    case eKIND: return static_cast<int>(rRow.eKind);
    // Section 0 is the manual row, so countries are shifted by one: the header with country index
    // 2 and its providers all report section 3.
    case eSECTION: return rRow.eKind == eMANUAL ? 0 : static_cast<int>(rRow.uCountry) + 1;
    case eCOUNTRY_INDEX: return static_cast<int>(rRow.uCountry);
    case ePROVIDER_INDEX: return static_cast<int>(rRow.uProvider);
    case eNAME:
    case Qt::DisplayRole: return rRow.strName;
    case eIMAGE: return rRow.image;
    case eWAITING: return rRow.bWaiting;
    default: return QVariant();
    }
}

QHash<int, QByteArray> CProviderPickerModel::roleNames() const
{
    return {{eKIND, "kind"}, {eSECTION, "section"}, {eCOUNTRY_INDEX, "country"}, {ePROVIDER_INDEX, "provider"},
            {eNAME, "name"}, {eIMAGE, "image"},     {eWAITING, "waiting"}};
}

int CProviderPickerModel::SectionCount() const
{
    return static_cast<int>(m_pDownloader->GetList()->GetCountryCount()) + 1;
}

bool CProviderPickerModel::IsWaiting() const
{
    // Waiting and failed exclude each other, and both are false as soon as one country is known,
    // so a failed refresh over a stored list shows no footer state.
    return m_pDownloader->GetList()->GetCountryCount() == 0 && !m_pDownloader->IsListFailed();
}

bool CProviderPickerModel::IsDownloadFailed() const
{
    return m_pDownloader->GetList()->GetCountryCount() == 0 && m_pDownloader->IsListFailed();
}

void CProviderPickerModel::retry()
{
    if (!m_pDownloader->IsListFailed())
    {
        return;
    }
    // Forgetting the time of the last download must come first, or the hour rule could hold back
    // the new request.
    CProviderDownloader::ResetLastListDownload();
    m_pDownloader->DownloadProviderList();
}

QString CProviderPickerModel::Footer() const
{
    return QString::fromStdString(
        FormatLocalized(KV_TEXT_KEY("NewSipAccountFooter"), {CHelpers::getApplicationDisplayName().toStdString()}));
}

CProviderFormModel* CProviderPickerModel::selectProvider(int nCountry, int nProvider)
{
    std::shared_ptr<CPreconfiguredProviders> pList = m_pDownloader->GetList();
    // The negative checks come before the casts, which would turn -1 into a huge index, and the
    // provider count is asked for only once the country is known to exist.
    if (nCountry < 0 || nProvider < 0 || static_cast<unsigned>(nCountry) >= pList->GetCountryCount() ||
        static_cast<unsigned>(nProvider) >= pList->GetProviderCount(static_cast<unsigned>(nCountry)))
    {
        return nullptr;
    }
    // The form gets its own copy of the entry, so a list arriving while it is open cannot change
    // it.
    SProviderEntry entry = CopyProviderEntry(*pList, static_cast<unsigned>(nCountry), static_cast<unsigned>(nProvider));
    std::string strLogo = m_pDownloader->GetImagePath(entry.Get("Icon"));
    QString strLogoPath;
    // A file that Qt cannot decode counts as no logo, and the form then gets an empty path.
    if (!strLogo.empty() && QImageReader(QString::fromStdString(strLogo)).canRead())
    {
        strLogoPath = QString::fromStdString(strLogo);
    }
    return new CProviderFormModel(std::move(entry), strLogoPath, m_pSettings, m_actions, this);
}

CZezuzAccountSettings* CProviderPickerModel::SelectManual()
{
    if (m_pSettings == nullptr)
    {
        return nullptr;
    }
    CZezuzAccountSettings* pAccount = m_pSettings->AddTempAccount(nullptr);
    if (pAccount == nullptr)
    {
        return nullptr;
    }
    // The first usable account becomes enabled at once; with another one active, the new account
    // is left as it was created.
    if (m_pSettings->GetActiveAccount() == nullptr)
    {
        pAccount->Enable(true, false);
    }
    pAccount->SetAccountName(platform::ui::LocalizedString("SettingsNewAccountName").c_str(), false);
    return pAccount;
}
