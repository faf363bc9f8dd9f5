/*
 * Shows the store's active and inactive accounts as two lists of titles and lets the page switch,
 * reorder and edit them. Two pointer vectors, filled by Refill, back two string lists, filled by
 * UpdateNames, and a row number means the same entry in both. shown() reads the store afresh,
 * move() saves a switch of the active account and sets a flag, and leaving() acts on that flag.
 * openAccount() gives an editor a temporary copy held in m_pAccount; the editor refers to that
 * member, so the editor is dropped before the copy.
 */
#include "app/Accounts/CAccountListModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/EditorText.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CRunLoop.h"

using namespace editor_text;

SAccountListActions SAccountListActions::Application()
{
    SAccountListActions actions;
    actions.fnClearVoicemailCounts = [] { CKavelovumoManager::instance().setNumberOfNewMessages(0, 0); };
    actions.fnResetRegistration = [] {
        // The delegate is looked up at each call, so a delegate set later is still reached, and
        // with none the reset does nothing.
        if (IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate())
        {
            pDelegate->resetRegistration();
        }
    };
    return actions;
}

CAccountListModel::CAccountListModel(CZezuzSettings& rSettings, SAccountListActions actions,
                                     SAccountEditorActions editorActions, QObject* pParent)
    : CPageModel(pParent),
      m_rSettings(rSettings),
      m_actions(std::move(actions)),
      m_editorActions(std::move(editorActions))
{
    // Fills the pointer vectors but not the titles, which stay empty until shown() runs
    // UpdateNames.
    Refill();
}

CAccountListModel::~CAccountListModel()
{
    // The delayed UpdateTable carries a raw pointer to this object, so a pending call must be
    // cancelled before the members go.
    platform::ui::CRunLoop::Main().CancelAllPerforms(this);
    m_pEditor.reset();
    if (m_pAccount != nullptr)
    {
        m_rSettings.RemoveTempAccount(m_pAccount);
    }
    CZezuzSettings::ReleaseAccounts(m_vecActive);
    CZezuzSettings::ReleaseAccounts(m_vecInactive);
}

void CAccountListModel::Refill()
{
    // The vectors are the record of what to release, so they are emptied after the release and
    // before the new read.
    CZezuzSettings::ReleaseAccounts(m_vecActive);
    CZezuzSettings::ReleaseAccounts(m_vecInactive);
    m_vecActive.EraseAll();
    m_vecInactive.EraseAll();
    m_rSettings.GetAccountsList(m_vecActive, m_vecInactive);
}

void CAccountListModel::UpdateNames()
{
    m_listActive.clear();
    m_listInactive.clear();
    for (unsigned u = 0; u < m_vecActive.GetSize(); ++u)
    {
        // A null entry still gets an empty title; skipping it would shift later titles away from
        // their accounts.
        m_listActive << (m_vecActive[u] != nullptr ? CHelpers::AccountTitle(*m_vecActive[u]) : QString());
    }
    for (unsigned u = 0; u < m_vecInactive.GetSize(); ++u)
    {
        m_listInactive << (m_vecInactive[u] != nullptr ? CHelpers::AccountTitle(*m_vecInactive[u]) : QString());
    }
    emit changed();
}

void CAccountListModel::UpdateTable(void* pTarget, void*)
{
    static_cast<CAccountListModel*>(pTarget)->UpdateNames();
}

void CAccountListModel::shown()
{
    // An editor left without Done or Cancel points into the lists about to be read again.
    if (m_pEditor != nullptr)
    {
        // Deletion waits for the event loop, as the page may still be using the editor; clearing
        // m_pAccount below already makes its HasCopy() false.
        m_pEditor.release()->deleteLater();
    }
    if (m_pAccount != nullptr)
    {
        m_rSettings.RemoveTempAccount(m_pAccount);
        m_pAccount = nullptr;
    }
    Refill();
    UpdateNames();
    m_bActiveAccountChanged = false;
}

void CAccountListModel::move(int nFromSection, int nFromRow, int nToSection, int nToRow)
{
    if (nFromSection == nToSection && nFromRow == nToRow)
    {
        return;
    }
    if (nFromSection != 1 || nFromRow < 0 || static_cast<unsigned>(nFromRow) >= m_vecInactive.GetSize())
    {
        return;  // active rows cannot be picked up
    }
    if (nToSection == 0)
    {
        // With active [A] and inactive [B, C], move(1, 1, 0, 0) enables C, disables A and saves
        // both. The target row plays no part.
        m_vecInactive[static_cast<unsigned>(nFromRow)]->Enable(true, true);
        if (m_vecActive.GetSize() != 0 && m_vecActive[0] != nullptr)
        {
            m_vecActive[0]->Enable(false, true);
        }
        m_rSettings.SaveZurezadeSettings();
        // From here row numbers refer to the new vectors, while the titles stay old until
        // UpdateTable runs.
        Refill();
        // The table first shows the row where it was dropped, then the lists read again.
        platform::ui::CRunLoop::Main().PerformAfterDelay(&CAccountListModel::UpdateTable, this, nullptr,
                                                         dRELOAD_DELAY_S);
        m_bActiveAccountChanged = true;
    }
    else if (nToSection == 1 && nToRow >= 0 && static_cast<unsigned>(nToRow) < m_vecInactive.GetSize())
    {
        CZezuzAccountSettings* pMoved = m_vecInactive[static_cast<unsigned>(nFromRow)];
        // nToRow is the row's final position, counted after the removal: moving row 0 of [A, B, C]
        // to 2 leaves [B, C], then gives [B, C, A], just as QStringList::move does.
        m_vecInactive.Erase(static_cast<unsigned>(nFromRow), 1);
        m_vecInactive.Insert(static_cast<unsigned>(nToRow), pMoved);
        m_listInactive.move(nFromRow, nToRow);
        emit changed();
    }
}

void CAccountListModel::leaving()
{
    if (!m_bActiveAccountChanged)
    {
        return;
    }
    // Cleared before the calls below, so leaving the list again without another move resets
    // nothing.
    m_bActiveAccountChanged = false;
    if (m_actions.fnClearVoicemailCounts)
    {
        m_actions.fnClearVoicemailCounts();
    }
    m_rSettings.UpdateActiveAccount();
    if (m_actions.fnResetRegistration)
    {
        m_actions.fnResetRegistration();
    }
}

QObject* CAccountListModel::openAccount(int nSection, int nRow)
{
    CVector<CZezuzAccountSettings*>& rvec = nSection == 0 ? m_vecActive : m_vecInactive;
    if ((nSection != 0 && nSection != 1) || nRow < 0 || static_cast<unsigned>(nRow) >= rvec.GetSize() ||
        rvec[static_cast<unsigned>(nRow)] == nullptr)
    {
        return nullptr;
    }
    m_pEditor.reset();
    if (m_pAccount != nullptr)
    {
        m_rSettings.RemoveTempAccount(m_pAccount);
        m_pAccount = nullptr;
    }
    leaving();  // pushing the editor leaves the list
    // The editor also gets the address of this vector slot, which it clears when the account is
    // removed; that is why rows are checked for null.
    m_pAccount = m_rSettings.AddTempAccount(rvec[static_cast<unsigned>(nRow)]);
    if (m_pAccount == nullptr)
    {
        return nullptr;
    }
    // A child, so that the page it is handed to never collects it.
    m_pEditor = std::make_unique<CAccountEditorModel>(m_rSettings, m_pAccount, rvec.GetAt(static_cast<unsigned>(nRow)),
                                                      true, m_editorActions, this);
    return m_pEditor.get();
}
