// The short account form of one provider: account name (the provider's name to start with),
// user name and password; Done turns the provider's entry into a new account, saves it and,
// when it became the active one, starts the engine. The provider's logo offers its home page.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "app/Accounts/ProviderAccount.h"
#include "app/Shell/CNotificationDialog.h"

class CZezuzSettings;

// What the form asks of the rest of the application; the defaults reach the notification
// dialog, the manager, the application delegate and the desktop's services.
struct SAccountFormActions
{
    std::function<void(const QString& rstrTitle, const QString& rstrMessage)> fnNotify;
    // Title, message and the answer when the second button is chosen.
    std::function<void(const QString& rstrTitle, const QString& rstrMessage, std::function<void()> fnYes)> fnAsk;
    std::function<void()> fnDismissWizard;
    std::function<void()> fnStartEngine;
    std::function<void(const QUrl& rUrl)> fnOpenUrl;

    static SAccountFormActions Application();
};

class CProviderFormModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(QString accountName READ AccountName WRITE SetAccountName NOTIFY changed)
    Q_PROPERTY(QString username READ Username WRITE SetUsername NOTIFY changed)
    Q_PROPERTY(QString password READ Password WRITE SetPassword NOTIFY changed)
    Q_PROPERTY(QUrl logo READ Logo CONSTANT)
    Q_PROPERTY(bool homePageOffered READ IsHomePageOffered CONSTANT)

public:
    // strLogoPath: the stored logo, empty when none.
    CProviderFormModel(SProviderEntry entry, const QString& rstrLogoPath, CZezuzSettings* pSettings,
                       SAccountFormActions actions, QObject* pParent = nullptr);

    QString Title() const { return m_strTitle; }
    QString AccountName() const { return m_strAccountName; }
    void SetAccountName(const QString& rstr);
    QString Username() const { return m_strUsername; }
    void SetUsername(const QString& rstr);
    QString Password() const { return m_strPassword; }
    void SetPassword(const QString& rstr);
    QUrl Logo() const { return m_logo; }
    // Only an http or https page with a host is offered.
    bool IsHomePageOffered() const { return m_homePage.isValid(); }

    // The logo was tapped: asks whether to leave for the page.
    Q_INVOKABLE void logoPressed();
    // False when a field is empty (the notification says so) or nothing could be saved.
    Q_INVOKABLE bool done();

signals:
    void changed();
    // The account is made: the screens go back to the account list.
    void accountCreated();

private:
    SProviderEntry m_entry;
    CZezuzSettings* m_pSettings;
    SAccountFormActions m_actions;
    QString m_strTitle;
    QString m_strAccountName;
    QString m_strUsername;
    QString m_strPassword;
    QUrl m_logo;
    QUrl m_homePage;
};
