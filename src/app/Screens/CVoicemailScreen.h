// The Voicemail tab's model: the new and old message counts the server last reported, and the
// button that calls the active account's voicemail: green and live only while registered with a
// voicemail number, red and inert otherwise (also with no active account at all). One press
// starts one call; the next appearance of the screen re-arms the button. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/Shell/Engine/ScreenInterfaces.h"

struct SVoicemailEnvironment
{
    // The active account's voicemail number; empty without one or without an active account.
    std::function<QString()> fnVoicemailNumber;
    // The application delegate's registration state; 3 registered.
    std::function<int()> fnRegistrationState;
};

class CVoicemailScreen : public QObject, public IVoicemailScreen
{
    Q_OBJECT
    Q_PROPERTY(QString newMessagesText READ NewMessagesText NOTIFY changed)
    Q_PROPERTY(QString oldMessagesText READ OldMessagesText NOTIFY changed)
    Q_PROPERTY(bool buttonGreen READ IsButtonGreen NOTIFY changed)
    Q_PROPERTY(QString buttonImage READ ButtonImage NOTIFY changed)

public:
    static constexpr int nSTATUS_REGISTERED = 4;
    static constexpr int nREGISTRATION_STATE_REGISTERED = 3;

    explicit CVoicemailScreen(SVoicemailEnvironment stEnvironment, QObject* pParent = nullptr);

    void updateMessagesLabelWithNewMessages(int nNew, int nOld) override;
    void setNetworkStatus(int nStatus) override;

    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidAppear();
    Q_INVOKABLE void buttonPressedCallVm();

    QString NewMessagesText() const { return m_strNew; }
    QString OldMessagesText() const { return m_strOld; }
    bool IsButtonGreen() const { return m_bGreen; }
    // The normal background's resource name.
    QString ButtonImage() const;
    bool IsCalling() const { return m_bCalling; }

signals:
    void changed();

private:
    QString VoicemailNumber() const;
    bool IsRegistered() const;

    SVoicemailEnvironment m_stEnvironment;
    QString m_strNew;
    QString m_strOld;
    bool m_bGreen = false;
    bool m_bCalling = false;
    int m_eLastKnownNetworkStatus = 1;
};
