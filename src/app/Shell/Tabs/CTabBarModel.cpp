/*
 * Holds the tabs of the tab bar as a Qt list model: their order, screens, badges and enabled
 * flags. Fixed facts about a tab come from the table g_astTABS, looked up by tab id, while the
 * changeable part sits in m_vecItems. Build must run first; it takes the order from the settings,
 * or the default order if that one is unusable, and creates the screens. A drag goes through
 * moveTab to endCustomizing and on to Store, which resets the model and saves the new order. Tab
 * ids and row indexes are both plain ints, so watch which one a method takes.
 */
#include "app/Shell/Tabs/CTabBarModel.h"

#include "Framework/Basic/QvAssert.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/Tabs/CTabScreen.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

// The default order. Ids 4 and 9 do not occur. Build uses this list without checking it, so each
// id here needs an entry in g_astTABS.
const int CTabBarModel::g_anTAB_ORDER[CTabBarModel::uTAB_COUNT] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11};

namespace
{
// uNeeds is a mask of screen sets that must all be present for ePage to be shown. eAlone is the
// page used when the dial set is there but another needed set is missing.
struct STabKind
{
    int nTabId;
    const char* pszTitleKey;
    const char* pszImage;
    bool bMovable;
    CTabBarModel::EPage ePage;
    unsigned uNeeds;
    CTabBarModel::EPage eAlone;
};
using enum CTabBarModel::EPage;
constexpr unsigned uSETTINGS = CTabBarModel::eSCREENS_DIAL | CTabBarModel::eSCREENS_SETTINGS;
constexpr unsigned uPROGRAM = CTabBarModel::eSCREENS_DIAL | CTabBarModel::eSCREENS_PROGRAM;
const STabKind g_astTABS[] = {
    {0, KV_TEXT_KEY("TabBarItemRecents"), "TabBarRecents", true, ePAGE_RECENTS, uPROGRAM, ePAGE_PLACEHOLDER},
    {1, KV_TEXT_KEY("TabBarItemContacts"), "TabBarContacts", false, ePAGE_CONTACTS, uPROGRAM, ePAGE_CARDS_ALONE},
    {2, KV_TEXT_KEY("TabBarItemDial"), "TabBarDial", false, ePAGE_DIAL, uPROGRAM, ePAGE_DIAL_ALONE},
    {3, KV_TEXT_KEY("TabBarItemVoicemail"), "TabBarVM", true, ePAGE_VOICEMAIL, uPROGRAM, ePAGE_PLACEHOLDER},
    {5, KV_TEXT_KEY("TabBarItemRingTones"), "TabBarRingTone", false, ePAGE_RINGTONES, uSETTINGS, ePAGE_PLACEHOLDER},
    {6, KV_TEXT_KEY("TabBarItemSpeedDial"), "TabBarFavorite", true, ePAGE_SPEED_DIAL, uPROGRAM, ePAGE_PLACEHOLDER},
    {7, KV_TEXT_KEY("TabBarItemSettings"), "TabBarSettings", false, ePAGE_SETTINGS, uSETTINGS, ePAGE_PLACEHOLDER},
    {8, KV_TEXT_KEY("TabBarItemSipTraces"), "TabBarSipTrace", false, ePAGE_SIP_TRACES, uPROGRAM, ePAGE_PLACEHOLDER},
    {10, KV_TEXT_KEY("TabBarItemAbout"), "TabBarAbout", false, ePAGE_ABOUT, uPROGRAM, ePAGE_PLACEHOLDER},
    {11, KV_TEXT_KEY("TabBarItemHelp"), "TabBarHelp", false, ePAGE_HELP, uPROGRAM, ePAGE_PLACEHOLDER},
};

// Null for an unknown id; the lookups built on it turn that into a placeholder page, an empty
// string or false.
const STabKind* Kind(int nTabId)
{
    for (const STabKind& r : g_astTABS)
    {
        if (r.nTabId == nTabId)
        {
            return &r;
        }
    }
    return nullptr;
}
}  // namespace

CTabBarModel::CTabBarModel(QObject* pParent) : QAbstractListModel(pParent)
{
}

CTabBarModel::~CTabBarModel() = default;

bool CTabBarModel::HasScreen(int nTabId)
{
    return Kind(nTabId) != nullptr;
}

// Without the dial set, every tab is a placeholder. With the dial set alone, contacts (id 1) lacks
// the program set and gets ePAGE_CARDS_ALONE, while recents (id 0) gets a placeholder. With the
// dial and settings sets, id 7 gets its real page.
CTabBarModel::EPage CTabBarModel::PageOf(int nTabId, unsigned uScreenSets)
{
    const STabKind* p = Kind(nTabId);
    if (p == nullptr || (uScreenSets & eSCREENS_DIAL) == 0)
    {
        return ePAGE_PLACEHOLDER;
    }
    return (p->uNeeds & uScreenSets) == p->uNeeds ? p->ePage : p->eAlone;
}

void CTabBarModel::SetScreenSets(unsigned uScreenSets)
{
    if (uScreenSets == m_uScreenSets)
    {
        return;
    }
    m_uScreenSets = uScreenSets;
    // Only the page role is reported, so views keep their rows. An empty model has no valid index
    // to report.
    if (!m_vecItems.isEmpty())
    {
        emit dataChanged(index(0), index(static_cast<int>(m_vecItems.size()) - 1), {eROLE_PAGE});
    }
}

bool CTabBarModel::IsMovableId(int nTabId)
{
    const STabKind* p = Kind(nTabId);
    return p != nullptr && p->bMovable;
}

const char* CTabBarModel::TitleKey(int nTabId)
{
    const STabKind* p = Kind(nTabId);
    return p != nullptr ? p->pszTitleKey : "";
}

const char* CTabBarModel::ImageName(int nTabId)
{
    const STabKind* p = Kind(nTabId);
    return p != nullptr ? p->pszImage : "";
}

// Empties the whole list at the first duplicate, so {0, 1, 1} becomes {}. Build then sees a wrong
// count and falls back to the default order.
void CTabBarModel::ValidateTabBarItemsHelper(CVector<int>& rvecIds)
{
    for (unsigned i = 0; i < rvecIds.GetSize(); ++i)
    {
        for (unsigned j = i + 1; j < rvecIds.GetSize(); ++j)
        {
            if (rvecIds[i] == rvecIds[j])
            {
                rvecIds.EraseAll();
                return;
            }
        }
    }
}

// Creates the entries anew, so badges and disabled flags set earlier are lost. pSettings may be
// null: the default order is then used and nothing is saved. The pointer is kept for Store and
// must stay valid as long as orders can be stored.
void CTabBarModel::Build(CZezuzSettings* pSettings)
{
    m_pSettings = pSettings;
    CVector<int> vecIds;
    if (pSettings != nullptr)
    {
        pSettings->GetTabBarItems(vecIds);
    }
    ValidateTabBarItemsHelper(vecIds);
    // The right count, no duplicates and only known ids together mean that every tab of the table
    // is present exactly once.
    bool bUsable = vecIds.GetSize() == uTAB_COUNT;
    // An id without a screen would leave its place in the bar empty: such a list is rejected
    // like one with a duplicate.
    for (unsigned i = 0; bUsable && i < vecIds.GetSize(); ++i)
    {
        bUsable = HasScreen(vecIds[i]);
    }
    if (!bUsable)
    {
        vecIds.EraseAll();
        for (int nId : g_anTAB_ORDER)
        {
            vecIds.Append(nId);
        }
        // The repaired order is written back, so the next start reads a usable list.
        if (pSettings != nullptr)
        {
            pSettings->SetTabBarItems(vecIds);
            pSettings->SaveZurezadeSettings();
        }
    }
    // The reset must begin before the screens are deleted, because the rows still point to them
    // until the list is cleared.
    beginResetModel();
    for (const STabBarItem& r : m_vecItems)
    {
        delete r.pScreen;
    }
    m_vecItems.clear();
    for (unsigned i = 0; i < vecIds.GetSize(); ++i)
    {
        const int nId = vecIds[i];
        // The model is the parent, so screens still in the list are freed with it. The title is
        // translated now and stays as it is until the next Build.
        auto* pScreen = new CTabScreen(nId, QString::fromStdString(platform::ui::LocalizedString(TitleKey(nId))), this);
        m_vecItems.push_back(STabBarItem{nId, pScreen, QString(), true});
    }
    endResetModel();
    emit countChanged();
    UpdateVmBadge();
}

QObject* CTabBarModel::getControllerOfTabBarItem(int nTabId) const
{
    // For an id that is not in the list the index equals the size, hence the bounds check before
    // the access.
    const int nIndex = getIndexOfTabBarItem(nTabId);
    return nIndex < m_vecItems.size() ? m_vecItems[nIndex].pScreen : nullptr;
}

// Meant for ids that must be on the bar: a missing one trips the assertion. RowOf is the quiet
// variant, returning -1, for callers that may name an absent tab.
int CTabBarModel::getIndexOfTabBarItem(int nTabId) const
{
    unsigned uIndex = 0;
    const unsigned uSize = static_cast<unsigned>(m_vecItems.size());
    while (uIndex < uSize && m_vecItems[static_cast<int>(uIndex)].nTabId != nTabId)
    {
        ++uIndex;
    }
    QvAssert(uIndex != uSize);
    return static_cast<int>(uIndex);
}

int CTabBarModel::tabIdAt(int nIndex) const
{
    // The -1 for a bad index is not an id in the table, so isMovable answers false for it.
    return nIndex >= 0 && nIndex < m_vecItems.size() ? m_vecItems[nIndex].nTabId : -1;
}

bool CTabBarModel::isMovable(int nIndex) const
{
    return IsMovableId(tabIdAt(nIndex));
}

int CTabBarModel::RowOf(int nTabId) const
{
    for (int i = 0; i < m_vecItems.size(); ++i)
    {
        if (m_vecItems[i].nTabId == nTabId)
        {
            return i;
        }
    }
    return -1;
}

void CTabBarModel::setBadgeValue(int nTabId, const QString& rstrBadge)
{
    const int nRow = RowOf(nTabId);
    // Qt treats a null and an empty string as equal, so isNull is compared as well. A change from
    // null to "" is therefore still stored and reported.
    if (nRow < 0 ||
        (m_vecItems[nRow].strBadge == rstrBadge && m_vecItems[nRow].strBadge.isNull() == rstrBadge.isNull()))
    {
        return;
    }
    m_vecItems[nRow].strBadge = rstrBadge;
    emit dataChanged(index(nRow), index(nRow), {eROLE_BADGE});
}

QString CTabBarModel::badgeValue(int nTabId) const
{
    const int nRow = RowOf(nTabId);
    return nRow < 0 ? QString() : m_vecItems[nRow].strBadge;
}

void CTabBarModel::setItemEnabled(int nTabId, bool bEnabled)
{
    const int nRow = RowOf(nTabId);
    if (nRow < 0 || m_vecItems[nRow].bEnabled == bEnabled)
    {
        return;
    }
    m_vecItems[nRow].bEnabled = bEnabled;
    emit dataChanged(index(nRow), index(nRow), {eROLE_ENABLED});
}

bool CTabBarModel::isItemEnabled(int nTabId) const
{
    const int nRow = RowOf(nTabId);
    // An absent tab counts as disabled.
    return nRow >= 0 && m_vecItems[nRow].bEnabled;
}

QVector<int> CTabBarModel::Ids() const
{
    QVector<int> vec;
    for (const STabBarItem& r : m_vecItems)
    {
        vec.push_back(r.nTabId);
    }
    return vec;
}

// The first 3 is the voicemail id, the second the last index that counts as on the bar. In the
// default order voicemail has index 3 and the flag is false; moved to index 5 it becomes true. An
// absent voicemail gives index -1 and also false. The signal is sent only on a change.
void CTabBarModel::UpdateVmBadge()
{
    // Voicemail off the bar: the dial pad carries its badge.
    const bool bBadge = m_vecItems.size() > 0 && Ids().indexOf(3) > 3;
    if (bBadge != m_bVmBadge)
    {
        m_bVmBadge = bBadge;
        emit vmBadgeShownChanged();
    }
}

// Takes over the entries with their existing screens, badges and flags; only the order is new.
// rvecNew must hold every current entry, since a screen left out would no longer be reachable from
// the list. orderStored is sent last, when the model and the settings already have the new order,
// and also when there are no settings.
void CTabBarModel::Store(const QVector<STabBarItem>& rvecNew)
{
    beginResetModel();
    m_vecItems = rvecNew;
    endResetModel();
    UpdateVmBadge();
    CVector<int> vecIds;
    for (const STabBarItem& r : m_vecItems)
    {
        vecIds.Append(r.nTabId);
    }
    if (m_pSettings != nullptr)
    {
        m_pSettings->SetTabBarItems(vecIds);
        m_pSettings->SaveSettings();
    }
    QVLog("[CTabBarModel(%p)::endCustomizing] stored", static_cast<void*>(this));
    emit orderStored();
}

void CTabBarModel::endCustomizing(const QVariantList& rlstIds, bool bChanged)
{
    if (!bChanged)
    {
        return;
    }
    // The entries in their new order; ids the table does not hold are passed over.
    QVector<STabBarItem> vecOld = m_vecItems;
    // Each match is taken out of vecOld, so an id named twice finds nothing the second time. With
    // the tabs 0, 1, 2, 3 and the list 3, 0, 3, 99 the result is 3, 0, 1, 2.
    QVector<STabBarItem> vecNew;
    for (const QVariant& rv : rlstIds)
    {
        for (int i = 0; i < vecOld.size(); ++i)
        {
            if (vecOld[i].nTabId == rv.toInt())
            {
                vecNew.push_back(vecOld[i]);
                vecOld.remove(i);
                break;
            }
        }
    }
    // A partial order keeps the tabs it does not name behind it: none is lost.
    vecNew += vecOld;
    Store(vecNew);
}

// Moves a tab from one row to another and stores the result; false means nothing changed. In the
// default order the movable ids 0, 3 and 6 sit at positions 0, 3 and 5. moveTab(0, 3) turns their
// sequence into 3, 0, 6, and the bar becomes 3, 1, 2, 0, 5, 6 with the rest unchanged.
bool CTabBarModel::moveTab(int nFrom, int nTo)
{
    const int nSize = static_cast<int>(m_vecItems.size());
    if (nFrom < 0 || nTo < 0 || nFrom >= nSize || nTo >= nSize || nFrom == nTo || !isMovable(nFrom))
    {
        return false;
    }
    QVariantList lstIds;
    QVector<int> vecIds = Ids();
    // Fixed tabs keep their positions: the movable ones are reordered among the other slots.
    QVector<int> vecMovablePositions;
    for (int i = 0; i < nSize; ++i)
    {
        if (isMovable(i))
        {
            vecMovablePositions.push_back(i);
        }
    }
    if (!vecMovablePositions.contains(nTo))
    {
        // Dropped on a fixed tab: the nearest movable slot in the direction of the move.
        int nSlot = -1;
        // The positions ascend. Moving right, later matches overwrite earlier ones; moving left,
        // the first match is kept. Both give the slot closest to the target: moveTab(0, 4) and
        // moveTab(5, 1) both end at position 3.
        for (int nPos : vecMovablePositions)
        {
            if ((nTo > nFrom && nPos <= nTo && nPos > nFrom) ||
                (nTo < nFrom && nPos >= nTo && nPos < nFrom && nSlot < 0))
            {
                nSlot = nPos;
            }
        }
        if (nSlot < 0)
        {
            // Past every movable slot: the last one in that direction.
            nSlot = nTo > nFrom ? vecMovablePositions.last() : vecMovablePositions.first();
        }
        nTo = nSlot;
        // The tab already has the outermost movable slot, as in moveTab(5, 9) on the default
        // order.
        if (nTo == nFrom)
        {
            return false;
        }
    }
    QVector<int> vecMovableIds;
    for (int nPos : vecMovablePositions)
    {
        vecMovableIds.push_back(vecIds[nPos]);
    }
    // Positions on the bar are turned into places within the movable sequence: positions 0, 3 and
    // 5 are places 0, 1 and 2.
    const int nFromSlot = static_cast<int>(vecMovablePositions.indexOf(nFrom));
    const int nToSlot = static_cast<int>(vecMovablePositions.indexOf(nTo));
    vecMovableIds.move(nFromSlot, nToSlot);
    // Writing back only to the movable positions is what leaves the fixed tabs where they are.
    for (int k = 0; k < vecMovablePositions.size(); ++k)
    {
        vecIds[vecMovablePositions[k]] = vecMovableIds[k];
    }
    for (int nId : vecIds)
    {
        lstIds.push_back(nId);
    }
    // Views see the move as a full model reset, not as a moved row.
    endCustomizing(lstIds, true);
    return true;
}

int CTabBarModel::rowCount(const QModelIndex& rParent) const
{
    // A flat list has no children, so any valid parent has zero rows.
    return rParent.isValid() ? 0 : static_cast<int>(m_vecItems.size());
}

QVariant CTabBarModel::data(const QModelIndex& rIndex, int nRole) const
{
    if (!rIndex.isValid() || rIndex.row() >= m_vecItems.size())
    {
        return QVariant();
    }
    const STabBarItem& r = m_vecItems[rIndex.row()];
    switch (nRole)
    {
    case eROLE_TAB_ID: return r.nTabId;
    case eROLE_TITLE: return r.pScreen->Title();
    case eROLE_ICON:
    {
        const std::string strPath = platform::ui::CBundle::PathForResource(ImageName(r.nTabId), "png");
        // A Qt resource path such as ":/a.png" becomes the URL "qrc:/a.png". Without an image the
        // string is empty.
        return strPath.empty() ? QString() : QStringLiteral("qrc") + QString::fromStdString(strPath);
    }
    case eROLE_MOVABLE: return IsMovableId(r.nTabId);
    // The cast makes the variant hold a plain QObject pointer, a type that QML can use without
    // registration.
    case eROLE_SCREEN: return QVariant::fromValue(static_cast<QObject*>(r.pScreen));
    case eROLE_BADGE: return r.strBadge;
    case eROLE_ENABLED: return r.bEnabled;
    // Computed on each read, so SetScreenSets only has to announce the change.
    case eROLE_PAGE: return PageOf(r.nTabId, m_uScreenSets);
    default: return QVariant();
    }
}

QHash<int, QByteArray> CTabBarModel::roleNames() const
{
    // Delegates address the roles by these names, so renaming one breaks the bindings that use it.
    // A new role needs an entry here as well as a case in data.
    return {{eROLE_TAB_ID, "tabId"},        {eROLE_TITLE, "title"},   {eROLE_ICON, "iconSource"},
            {eROLE_MOVABLE, "movable"},     {eROLE_SCREEN, "screen"}, {eROLE_BADGE, "badgeValue"},
            {eROLE_ENABLED, "itemEnabled"}, {eROLE_PAGE, "page"}};
}
