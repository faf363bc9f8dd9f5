// The program's Recents, Voicemail and Contacts tabs, trace viewers, the in-call chooser, URL
// handling and support e-mail, built over the application delegate and registered with the
// manager, so that missed calls, message counts and the badge reach them. Main thread only.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/Screens/CAboutScreen.h"
#include "app/Screens/CContactsScreen.h"
#include "app/Screens/CHelpScreen.h"
#include "app/Screens/CInCallDiallerHost.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Screens/CSpeedDialScreen.h"
#include "app/Screens/CTraceNodeSwitches.h"
#include "app/Screens/CTraceViewers.h"
#include "app/Screens/CUrlHandler.h"
#include "app/Screens/CUrlHandover.h"
#include "app/Screens/CVoicemailScreen.h"

class CAppDelegate;

class CProgramScreens : public QObject
{
    Q_OBJECT
    // The pages' models.
    Q_PROPERTY(CRecentsScreen* recents READ Recents CONSTANT)
    Q_PROPERTY(CVoicemailScreen* voicemail READ Voicemail CONSTANT)
    Q_PROPERTY(CSipTraceViewer* sipTraces READ SipTraces CONSTANT)
    Q_PROPERTY(CHelpScreen* help READ Help CONSTANT)
    Q_PROPERTY(CAboutScreen* about READ About CONSTANT)
    Q_PROPERTY(CSpeedDialScreen* speedDial READ SpeedDial CONSTANT)
    Q_PROPERTY(CAppTraceScreen* appTraces READ AppTraces CONSTANT)
    Q_PROPERTY(CContactsScreen* contacts READ Contacts CONSTANT)
    // A new chooser each time the call screen opens one; null while none is open.
    Q_PROPERTY(CInCallDialler* inCallDialler READ InCallDialler NOTIFY inCallDiallerChanged)

public:
    // rHelpEndpoint gives the help pages' port and extra trust anchors; the host is the settings'
    // provisioning host once there are settings, else its own.
    explicit CProgramScreens(CAppDelegate& rDelegate, const SProvisioningEndpoint& rHelpEndpoint = {},
                             QObject* pParent = nullptr);
    ~CProgramScreens() override;

    // Takes URLs of later starts over the user's socket; rstrUrl (the program's own, may be
    // empty) is handled when the launch has ended.
    void Listen(const std::string& rstrUrl);

    CRecentsScreen* Recents() { return &m_recents; }
    CVoicemailScreen* Voicemail() { return &m_voicemail; }
    CSipTraceViewer* SipTraces() { return m_pSipTraces.get(); }
    CHelpScreen* Help() { return m_pHelp.get(); }
    CAboutScreen* About() { return &m_about; }
    CSpeedDialScreen* SpeedDial() { return m_pSpeedDial.get(); }
    CAppTraceScreen* AppTraces() { return m_pAppTraces.get(); }
    CContactsScreen* Contacts() { return m_pContacts.get(); }
    CInCallDialler* InCallDialler() { return m_pInCallHost != nullptr ? m_pInCallHost->InCallDialler() : nullptr; }
    // Builds the message of a kind, writes it to the outbox and opens the mail program.
    Q_INVOKABLE void sendSupportEmail(int nKind);

signals:
    void inCallDiallerChanged();

private:
    SSpeedDialEnvironment SpeedDialEnvironment() const;

    CAppDelegate& m_rDelegate;
    CRecentsScreen m_recents;
    CVoicemailScreen m_voicemail;
    CAboutScreen m_about;
    CUrlHandler m_urlHandler;
    CUrlHandover m_handover;
    std::unique_ptr<CSipTraceViewer> m_pSipTraces;
    std::unique_ptr<CHelpScreen> m_pHelp;
    std::unique_ptr<CSpeedDialScreen> m_pSpeedDial;
    CTraceNodeSwitches m_traceNodes;
    std::unique_ptr<CAppTraceScreen> m_pAppTraces;
    std::unique_ptr<CContactsScreen> m_pContacts;
    std::unique_ptr<CInCallDiallerHost> m_pInCallHost;
};
