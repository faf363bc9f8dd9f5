/*
 * Shows the account's SRTP mode and lets the user pick another from a pushed list. openSrtpList()
 * builds the list from the current transport and mode, and choiceClosed() reads the selection back
 * and writes it only if it is a listed row and a real change.
 */
#include "app/Accounts/CExtrasEditorModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/EditorText.h"
#include "platform/ui/CLocalizedStrings.h"

using namespace editor_text;

namespace
{
// By mode: 0 off, 1 keyed in SDP.
const char* const g_apszSRTP_VALUES[] = {KV_TEXT_KEY("SettingsSrtpDisabled"), KV_TEXT_KEY("SettingsSrtpSDES")};
// Has to equal the number of texts above, as it guards the indexing.
constexpr int nMODES = 2;
}  // namespace

CExtrasEditorModel::CExtrasEditorModel(CZezuzAccountSettings& rAccount, QObject* pParent)
    : CPageModel(pParent), m_rAccount(rAccount)
{
}

QString CExtrasEditorModel::SrtpModeName() const
{
    int nMode = m_rAccount.GetSrtpMode();
    return nMode >= 0 && nMode < nMODES ? Localized(g_apszSRTP_VALUES[nMode]) : QString();
}

QObject* CExtrasEditorModel::openSrtpList()
{
    delete m_pChoice;
    m_pChoice = new CChoiceListModel(Localized(KV_TEXT_KEY("SettingsEnableSRTP")), this);
    QStringList items = LocalizedList({g_apszSRTP_VALUES[0]});
    if (m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTLS)
    {
        items << Localized(g_apszSRTP_VALUES[1]);
    }
    m_pChoice->SetItems(items);
    int nMode = m_rAccount.GetSrtpMode();
    // A stored mode 1 without TLS selects row 1 of a one-row list: no row is checked, and closing
    // by Back fails the range check in choiceClosed(), so the stored mode stays.
    m_pChoice->SetSelection(nMode >= 0 && nMode < nMODES ? nMode : -1);
    return m_pChoice;
}

void CExtrasEditorModel::choiceClosed()
{
    if (m_pChoice == nullptr)
    {
        return;
    }
    int nSelection = m_pChoice->Selection();
    bool bOffered = nSelection >= 0 && nSelection < m_pChoice->Items().size();
    // Deferred deletion, since the closing page may still be using the list.
    m_pChoice->deleteLater();
    m_pChoice = nullptr;
    // Back hands the opening mode back: the mode already set is no change.
    if (bOffered && nSelection != static_cast<int>(m_rAccount.GetSrtpMode()))
    {
        m_rAccount.SetSrtpMode(static_cast<CZezuzAccountSettings::ESrtpMode>(nSelection));
        emit changed();
    }
}
