// The chooser the call screen opens for a second call or a transfer target: four tabs (recent
// calls, contacts, dial pad, speed dial) whose screens never dial but hand the number picked to
// this chooser, which passes it, the voicemail choice or the closing to the call screen.
// Recent calls come first when the main tab bar has more than three tabs and does not start with
// speed dial; otherwise speed dial comes first and recent calls last. It opens on contacts when
// the startup screen is 1, else on the dial pad. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QVariantList>
#include <QVector>

#include <memory>

#include "app/Contacts/CPeopleList.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Screens/CSpeedDialScreen.h"
#include "app/Shell/Calls/CDialPadModel.h"

class IInCallDiallerDelegate
{
public:
    virtual void EvDialSelectedNumber(const QString& rstrNumber) = 0;
    virtual void EvDialVoicemail() = 0;
    virtual void EvCancelSecondCall() = 0;

protected:
    ~IInCallDiallerDelegate() = default;
};

class CInCallDialler : public QObject, public IHistoryControllerDelegate, public ISpeedDialDelegate
{
    Q_OBJECT
    Q_PROPERTY(QVariantList tabs READ Tabs CONSTANT)
    Q_PROPERTY(int selectedIndex READ SelectedIndex WRITE selectTab NOTIFY changed)
    // The tabs' models: the recent calls, the speed-dial keys (null until set), the people.
    Q_PROPERTY(CRecentsScreen* recents READ Recents CONSTANT)
    Q_PROPERTY(CSpeedDialScreen* speedDial READ SpeedDial NOTIFY changed)
    Q_PROPERTY(CPeopleList* people READ People CONSTANT)
    // The dial pad tab's keys in their second-call mode (null until set): a digit plays its tone,
    // the call key hands the number here.
    Q_PROPERTY(CDialPadModel* dialPad READ DialPad NOTIFY changed)
    // The card a recent call's detail button opens inside the chooser: the caller's contact, or a
    // card holding the number: its name, photo and values ([{label, value}]).
    Q_PROPERTY(bool cardShown READ IsCardShown NOTIFY changed)
    Q_PROPERTY(QString cardName READ CardName NOTIFY changed)
    Q_PROPERTY(QString cardPhoto READ CardPhoto NOTIFY changed)
    Q_PROPERTY(QVariantList cardValues READ CardValues NOTIFY changed)

public:
    enum ETab
    {
        eRECENTS = 0,
        eCONTACTS = 1,
        eDIAL_PAD = 2,
        eSPEED_DIAL = 3
    };
    static constexpr int nTAB_ID_SPEED_DIAL = 6;

    // rvecTabIds: the ids of the main tab bar in their order; nStartupScreen as stored.
    CInCallDialler(IInCallDiallerDelegate& rDelegate, const QVector<int>& rvecTabIds, int nStartupScreen,
                   SRecentsEnvironment stRecents, QObject* pParent = nullptr);

    QVariantList Tabs() const;
    ETab TabAt(int nIndex) const { return m_aeTabs[nIndex & 3]; }
    bool IsHistoryFirst() const { return m_bHistoryInTabBarFirstPos; }
    int SelectedIndex() const { return m_nSelected; }
    void selectTab(int nIndex);
    CRecentsScreen* Recents() { return &m_recents; }
    // The speed-dial keys, in their second-call mode, and the people of the contacts tab.
    void SetSpeedDialAndPeople(SSpeedDialEnvironment stEnvironment);
    CSpeedDialScreen* SpeedDial() { return m_pSpeedDial.get(); }
    void SetDialPad(SDialPadEnvironment stEnvironment);
    CDialPadModel* DialPad() { return m_pDialPad.get(); }
    CPeopleList* People() { return &m_people; }
    // Reads the people again.
    Q_INVOKABLE void loadPeople();
    // A value of the contacts tab's person of that record (its numbers, then its addresses).
    Q_INVOKABLE void contactPicked(int nRecordId, int nValue);
    // The person's row: its value when it has only one.
    Q_INVOKABLE void contactPersonPicked(int nRecordId);
    void EvSpeedDialSelected(const QString& rstrNumber) override { speedDialSelected(rstrNumber); }
    void EvVoicemailSpeedDialSelected() override { voicemailSpeedDialSelected(); }

    Q_INVOKABLE void closeButtonClick();
    // From the tabs' screens.
    void EvNumberSelected(const QString& rstrNumber) override;
    Q_INVOKABLE void numberDialled(const QString& rstrNumber);
    Q_INVOKABLE void speedDialSelected(const QString& rstrNumber);
    Q_INVOKABLE void voicemailSpeedDialSelected();
    // A phone number or SIP address tapped on a contact's card; other values do nothing.
    void contactValueSelected(const SContact& rstContact);
    // The card of a recent call's number (its contact's, else one holding the number and name).
    void OpenCard(const QString& rstrNumber, const QString& rstrName);
    bool IsCardShown() const { return m_bCardShown; }
    QString CardName() const { return m_strCardName; }
    QString CardPhoto() const { return m_strCardPhoto; }
    QVariantList CardValues() const;
    // A value of the card: the second call's number or the transfer target.
    Q_INVOKABLE void cardValueTapped(int nValue);
    // Back to the list of recent calls.
    Q_INVOKABLE void leaveCard();

signals:
    void changed();

private:
    IInCallDiallerDelegate& m_rDelegate;
    CRecentsScreen m_recents;
    std::unique_ptr<CSpeedDialScreen> m_pSpeedDial;
    std::unique_ptr<CDialPadModel> m_pDialPad;
    std::function<CContactIndex*()> m_fnContacts;
    CPeopleList m_people;
    bool m_bCardShown = false;
    QString m_strCardName;
    QString m_strCardPhoto;
    std::vector<SContact> m_vecCardValues;
    ETab m_aeTabs[4];
    bool m_bHistoryInTabBarFirstPos = false;
    int m_nSelected = 2;
};
