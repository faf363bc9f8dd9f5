// The account list: the active account (none or one) and the inactive ones in document order.
// Dragging an inactive account into the active section makes it the active one at once (saved);
// the registration is reset once, when the list is left. Reordering inactive rows is on screen
// only.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>

#include "Framework/Cap/CVector.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CPageModel.h"

class CZezuzAccountSettings;
class CZezuzSettings;

struct SAccountListActions
{
    // Voicemail badge, the manager's message counts and the dial pad's count go to 0.
    std::function<void()> fnClearVoicemailCounts;
    std::function<void()> fnResetRegistration;

    static SAccountListActions Application();
};

class CAccountListModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList active READ Active NOTIFY changed)
    Q_PROPERTY(QStringList inactive READ Inactive NOTIFY changed)

public:
    static constexpr double dRELOAD_DELAY_S = 0.4;

    CAccountListModel(CZezuzSettings& rSettings, SAccountListActions actions, SAccountEditorActions editorActions,
                      QObject* pParent = nullptr);
    ~CAccountListModel() override;

    QStringList Active() const { return m_listActive; }
    QStringList Inactive() const { return m_listInactive; }

    // Section 0 active, 1 inactive.
    Q_INVOKABLE void move(int nFromSection, int nFromRow, int nToSection, int nToRow);
    // The list is shown (again): read afresh.
    Q_INVOKABLE void shown();
    // The list is left, in any direction.
    Q_INVOKABLE void leaving();
    // The details editor on a copy of the account; owned by the list until the next opening.
    Q_INVOKABLE QObject* openAccount(int nSection, int nRow);

signals:
    void changed();

private:
    void Refill();
    void UpdateNames();
    static void UpdateTable(void* pTarget, void*);

    CZezuzSettings& m_rSettings;
    SAccountListActions m_actions;
    SAccountEditorActions m_editorActions;
    CVector<CZezuzAccountSettings*> m_vecActive;
    CVector<CZezuzAccountSettings*> m_vecInactive;
    QStringList m_listActive;
    QStringList m_listInactive;
    CZezuzAccountSettings* m_pAccount = nullptr;
    std::unique_ptr<CAccountEditorModel> m_pEditor;
    bool m_bActiveAccountChanged = false;
};
