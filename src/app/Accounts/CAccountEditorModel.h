// The account details editor: name, user name and password of a temporary copy of an account;
// Done checks the copy, replaces the real account with it, saves and tells the engine as much as
// the copy's change mask asks; Cancel asks before dropping a touched copy; Delete removes an
// inactive account.
#pragma once

#include <stdint.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class CZezuzAccountSettings;
class CZezuzSettings;

struct SAccountEditorActions
{
    std::function<void(const QString& rstrTitleKey, const QString& rstrMessageKey)> fnNotify;
    std::function<bool()> fnIsNotificationVisible;
    std::function<bool()> fnIsAppInitialized;
    std::function<void()> fnStartEngine;
    std::function<void(uint32_t uChangeMask)> fnApplyActiveAccountModification;
    std::function<void()> fnStopKeepAlive;
    std::function<void()> fnResetKeepAlive;
    std::function<void()> fnDismissWizard;

    static SAccountEditorActions Application();
};

class CAccountEditorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString accountName READ AccountName NOTIFY changed)
    // The name, or user and registrar for an account without one: the page's title and the name
    // field's placeholder.
    Q_PROPERTY(QString title READ Title NOTIFY changed)
    Q_PROPERTY(QString username READ Username NOTIFY changed)
    Q_PROPERTY(QString password READ Password NOTIFY changed)
    Q_PROPERTY(bool deleteOffered READ IsDeleteOffered NOTIFY changed)
    Q_PROPERTY(bool extrasVisible READ IsExtrasVisible NOTIFY changed)

public:
    enum EConfirmation
    {
        eDISCARD = 0,
        eDELETE = 1,
    };

    // rpCopy: the opener's temporary copy, cleared when committed or dropped; prpReal: the real
    // account being edited (cleared when it is removed), null for a new one.
    CAccountEditorModel(CZezuzSettings& rSettings, CZezuzAccountSettings*& rpCopy, CZezuzAccountSettings** ppReal,
                        bool bEdit, SAccountEditorActions actions, QObject* pParent = nullptr);

    QString AccountName() const;
    QString Title() const;
    QString Username() const;
    QString Password() const;
    bool IsDeleteOffered() const;
    bool HasCopy() const { return m_rpCopy != nullptr; }
    // The extra account options row exists only once they are revealed.
    bool IsExtrasVisible() const;

    // The sub-editors over the same copy, owned by this editor (null without a copy); their Done
    // is this editor's done().
    Q_INVOKABLE QObject* openServer();
    Q_INVOKABLE QObject* openAdvanced();
    Q_INVOKABLE QObject* openExtras();
    // nGroup 0 Wi-Fi, 1 packet data.
    Q_INVOKABLE QObject* openCodecs(int nGroup);
    Q_INVOKABLE QObject* openKeepAlive();

    // A field ended editing: row 0 name, 1 user name, 2 password; stored even unchanged.
    Q_INVOKABLE void fieldEdited(int nRow, const QString& rstrText);
    // True when the copy was committed and the screens go back.
    Q_INVOKABLE bool done();
    // True when the copy was dropped at once; false when confirmationRequested asks first.
    Q_INVOKABLE bool cancel();
    Q_INVOKABLE void deleteAccount();
    // The destructive answer to a confirmation.
    Q_INVOKABLE void confirm(int nConfirmation);

signals:
    void changed();
    void confirmationRequested(int nConfirmation);
    // The copy became an account of the store.
    void committed();
    // The editor is done with its copy, committed or dropped.
    void finished();

private:
    void DropCopy();
    // Sub-editors hold the copy: they go with it.
    void DropSubEditors();

    CZezuzSettings& m_rSettings;
    CZezuzAccountSettings*& m_rpCopy;
    CZezuzAccountSettings** m_ppReal;
    bool m_bEdit;
    SAccountEditorActions m_actions;
    QPointer<QObject> m_apSubEditors[5];
};
