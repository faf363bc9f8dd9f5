// The Recents tab's model: the call log as one of three lists (0 dialled, 1 answered, 2 missed),
// the count of missed calls the user has not looked at yet (kept under "num_recents" in the
// user defaults and shown as the tab's badge), calling back by a row, the contact card of a
// row's number and clearing the list shown. A second instance serves the in-call dialler: it
// hands a tapped number to its delegate instead of dialling. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/Shell/Engine/ScreenInterfaces.h"

// The in-call dialler, told of the number the user picked.
class IHistoryControllerDelegate
{
public:
    virtual void EvNumberSelected(const QString& rstrNumber) = 0;

protected:
    ~IHistoryControllerDelegate() = default;
};

// What the screen reads of the program around it.
struct SRecentsEnvironment
{
    // The audio session's view: the application is in the foreground.
    std::function<bool()> fnApplicationActive;
    // A screen is presented over the tab bar.
    std::function<bool()> fnModalShown;
    // The Recents tab is the one selected.
    std::function<bool()> fnRecentsTabSelected;
    // The tab's badge; null removes it.
    std::function<void(const QString&)> fnSetTabBadge;
    // The contact card for a number (the matching contact, or a new one with the name).
    std::function<void(const QString&, const QString&)> fnAddContact;
};

class CRecentsScreen : public QObject, public IRecentsScreen
{
    Q_OBJECT
    Q_PROPERTY(int category READ Category NOTIFY changed)
    Q_PROPERTY(int rowCount READ RowCount NOTIFY changed)
    Q_PROPERTY(int missedCount READ MissedCount NOTIFY changed)
    Q_PROPERTY(bool clearConfirmationShown READ IsClearConfirmationShown NOTIFY changed)
    // Clearing the log is the tab's: never in the in-call dialler, in the middle of a call.
    Q_PROPERTY(bool clearOffered READ IsTabInstance CONSTANT)

public:
    static constexpr const char* ms_pszNUM_RECENTS = "num_recents";
    enum ECategory
    {
        eDIALLED = 0,
        eANSWERED = 1,
        eMISSED = 2
    };

    // Without a delegate: the Recents tab; with one: the in-call dialler's history page.
    explicit CRecentsScreen(SRecentsEnvironment stEnvironment, IHistoryControllerDelegate* pDelegate = nullptr,
                            QObject* pParent = nullptr);

    // "num_recents" as a count; anything stored there that is not one reads 0.
    static unsigned StoredMissedCount();

    void setNumberMissedCall(unsigned uCount);
    void loadHistory(bool bReset);
    void viewDidLoad();
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidDisappear();

    // The category control moved to nSegment.
    Q_INVOKABLE void selectCategory(int nSegment);
    Q_INVOKABLE QString peerAt(int nRow) const;
    Q_INVOKABLE QString dateAt(int nRow) const;
    Q_INVOKABLE QString timeAt(int nRow) const;
    // Why the row's call never rang; empty for most.
    Q_INVOKABLE QString reasonAt(int nRow) const;
    // The row is one of the newest missed calls not yet seen.
    Q_INVOKABLE bool isRedAt(int nRow) const;
    Q_INVOKABLE void selectRow(int nRow);
    Q_INVOKABLE void detailRow(int nRow);
    // The clear button, then the confirmation's answer: 0 "ClearAll", 1 "Cancel". The in-call
    // dialler's list (with a delegate) clears nothing.
    Q_INVOKABLE void clearClick();
    Q_INVOKABLE void clickClearButton(int nIndex);

    // A value tapped on a contact card opened from a row.
    void callSelectedContact(const QString& rstrValue, const SContact& rstContact);

    void dismissClearHistory() override;
    void dismissPersonEditionController() override;
    void newMissedCall() override;
    unsigned getMissedCallsCount() const override { return m_uMissedCallsCount; }

    int Category() const { return m_nCategory; }
    int RowCount() const { return m_nRowCount; }
    int MissedCount() const { return static_cast<int>(m_uMissedCallsCount); }
    bool IsClearConfirmationShown() const { return m_bClearShown; }
    unsigned PopRequests() const { return m_uPopRequests; }

signals:
    void changed();

private:
    bool IsTabInstance() const { return m_pDelegate == nullptr; }

    SRecentsEnvironment m_stEnvironment;
    IHistoryControllerDelegate* m_pDelegate;
    int m_nCategory = eDIALLED;
    int m_nRowCount = 0;
    unsigned m_uMissedCallsCount = 0;
    bool m_bClearShown = false;
    // Contact screens taken off the tab because a call came in.
    unsigned m_uPopRequests = 0;
};
