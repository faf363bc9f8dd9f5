// The tab bar: which tabs exist and in which order, stored in the settings as a list of tab ids,
// with a table from tab id to its screen so that any code finds the dial pad or the Recents
// screen whatever the user's order. The first four tabs sit on the bar, the others under "More".
//
// Tab ids: 0 Recents, 1 Contacts, 2 Dial, 3 Voicemail, 5 Ringtones, 6 Speed dial, 7 Settings,
// 8 SIP traces, 10 About, 11 Help. Contacts, Dial, Ringtones, Settings, SIP traces, About and
// Help keep their place; the user moves Recents, Voicemail and Speed dial.
#pragma once

#include <QAbstractListModel>
#include <QVector>

#include "Framework/Cap/CVector.h"
#include "app/Shell/Engine/ScreenInterfaces.h"

class CTabScreen;
class CZezuzSettings;

class CTabBarModel : public QAbstractListModel, public ITabBar
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool vmBadgeShown READ IsVmBadgeShown NOTIFY vmBadgeShownChanged)

public:
    enum ERole
    {
        eROLE_TAB_ID = Qt::UserRole + 1,
        eROLE_TITLE,
        eROLE_ICON,
        eROLE_MOVABLE,
        eROLE_SCREEN,
        eROLE_BADGE,
        eROLE_ENABLED,
        eROLE_PAGE
    };
    // The page a tab shows (the screens list their pages in this order). Without the program
    // screens' models the dial pad's hidden code opens a stand-in and the contact cards have no
    // list under them.
    enum EPage
    {
        ePAGE_PLACEHOLDER,
        ePAGE_DIAL,
        ePAGE_DIAL_ALONE,
        ePAGE_CONTACTS,
        ePAGE_CARDS_ALONE,
        ePAGE_SETTINGS,
        ePAGE_RINGTONES,
        ePAGE_RECENTS,
        ePAGE_VOICEMAIL,
        ePAGE_SPEED_DIAL,
        ePAGE_SIP_TRACES,
        ePAGE_ABOUT,
        ePAGE_HELP
    };
    Q_ENUM(EPage)
    // The families of models the program has made for the screens: the dial tab's (dial pad and
    // contacts), the settings' (Settings and Ringtones) and the program screens' (the others).
    enum EScreenSet : unsigned
    {
        eSCREENS_DIAL = 1,
        eSCREENS_SETTINGS = 2,
        eSCREENS_PROGRAM = 4
    };
    static constexpr unsigned uTAB_COUNT = 10;
    static constexpr unsigned uBAR_SLOTS = 4;
    static const int g_anTAB_ORDER[uTAB_COUNT];

    explicit CTabBarModel(QObject* pParent = nullptr);
    ~CTabBarModel() override;

    // Reads the stored order; one that is not ten distinct ids with a screen each is replaced by
    // the default order, which is stored and saved.
    void Build(CZezuzSettings* pSettings);

    // The screen of the first tab with that id; null, with the assertion "uIndex != uSize", when
    // no tab has it.
    Q_INVOKABLE QObject* getControllerOfTabBarItem(int nTabId) const;
    // The tab's position; the number of tabs, with the same assertion, when no tab has it.
    Q_INVOKABLE int getIndexOfTabBarItem(int nTabId) const;
    Q_INVOKABLE int tabIdAt(int nIndex) const;
    Q_INVOKABLE bool isMovable(int nIndex) const;
    // The user's customisation ends with the tabs in this order of ids; stored and saved at once
    // when bChanged (and the ids are the same tabs); nothing when not.
    Q_INVOKABLE void endCustomizing(const QVariantList& rlstIds, bool bChanged);
    // A drag of the tab at nFrom to nTo: the order changes and is stored; false when the move is
    // refused (same place, a fixed tab, out of range).
    Q_INVOKABLE bool moveTab(int nFrom, int nTo);

    // The badge of the tab's item (null for none) and whether it can be selected; both stay with
    // the tab when the order changes.
    Q_INVOKABLE void setBadgeValue(int nTabId, const QString& rstrBadge) override;
    Q_INVOKABLE QString badgeValue(int nTabId) const;
    Q_INVOKABLE void setItemEnabled(int nTabId, bool bEnabled) override;
    Q_INVOKABLE bool isItemEnabled(int nTabId) const;

    QVector<int> Ids() const;
    bool IsVmBadgeShown() const { return m_bVmBadge; }

    // The free function of the stored order: a list holding an id twice becomes empty.
    static void ValidateTabBarItemsHelper(CVector<int>& rvecIds);
    static bool HasScreen(int nTabId);
    static bool IsMovableId(int nTabId);
    static const char* TitleKey(int nTabId);
    static const char* ImageName(int nTabId);
    // The tab's own screen when the models it needs are among uScreenSets; with the dial tab's
    // alone, the tab's lesser page; else a placeholder.
    static EPage PageOf(int nTabId, unsigned uScreenSets);
    // Which models exist; the tabs' pages follow.
    void SetScreenSets(unsigned uScreenSets);

    int rowCount(const QModelIndex& rParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& rIndex, int nRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void vmBadgeShownChanged();
    void orderStored();

private:
    struct STabBarItem
    {
        int nTabId;
        CTabScreen* pScreen;
        QString strBadge;
        bool bEnabled = true;
    };
    int RowOf(int nTabId) const;
    void Store(const QVector<STabBarItem>& rvecNew);
    void UpdateVmBadge();

    CZezuzSettings* m_pSettings = nullptr;
    QVector<STabBarItem> m_vecItems;
    bool m_bVmBadge = false;
    unsigned m_uScreenSets = 0;
};
