/*
 * Builds the program's screens and joins them to the rest through small functions that look up the
 * delegate's parts when called, so a missing facade, settings or dial tab gives a default, an
 * empty answer or no action. The constructor wires the traces, help, speed dial, contacts and
 * in-call chooser, then lends three screens to the manager until the destructor. When launchEnded
 * arrives, the recent calls load and the URL handover goes on. Support e-mails from the help and
 * trace screens meet in sendSupportEmail, which writes the message to disk before starting a mail
 * program.
 */
#include "app/Screens/CProgramScreens.h"

#include <time.h>

#include <QDesktopServices>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QStringList>
#include <QUrl>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Screens/SupportMail.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// These are tab ids, not positions: they are compared with tabIdAt or turned into an index by
// getIndexOfTabBarItem, so they hold in whatever order the tabs stand.
constexpr int nTAB_RECENTS = 0;
constexpr int nTAB_DIAL = 2;
// The limit while there are no settings to ask: 2048 * 1024 is 2097152 bytes.
constexpr size_t uDEFAULT_TRACE_BYTES = 2048 * 1024;

// The functions keep a reference to the delegate, which must outlive the screens that hold them.
// The same goes for the other environments built here.
SRecentsEnvironment RecentsEnvironment(CAppDelegate& rDelegate)
{
    SRecentsEnvironment st;
    st.fnApplicationActive = [] {
        return platform::ui::CApplicationState::Get() == platform::ui::CApplicationState::eACTIVE;
    };
    st.fnModalShown = [] { return CKavelovumoManager::instance().ModalScreen() != CKavelovumoManager::eMODAL_NONE; };
    st.fnRecentsTabSelected = [&rDelegate] {
        return rDelegate.TabBar()->tabIdAt(rDelegate.SelectedIndex()) == nTAB_RECENTS;
    };
    st.fnSetTabBadge = [&rDelegate](const QString& rstr) { rDelegate.TabBar()->setBadgeValue(nTAB_RECENTS, rstr); };
    // The card opens on the Contacts tab, as from the dial pad.
    st.fnAddContact = [&rDelegate](const QString& rstrNumber, const QString& rstrName) {
        if (CDialTab* pDialTab = rDelegate.DialTab())
        {
            pDialTab->AddContact(rstrNumber, rstrName);
        }
    };
    return st;
}

QString ActiveVoicemailNumber()
{
    CZezuzAccountSettings* pAccount = CHelpers::ActiveAccount();
    // Empty when no account is active, so callers need no check for a missing account.
    return pAccount != nullptr ? QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()) : QString();
}

SVoicemailEnvironment VoicemailEnvironment(CAppDelegate& rDelegate)
{
    SVoicemailEnvironment st;
    st.fnVoicemailNumber = &ActiveVoicemailNumber;
    st.fnRegistrationState = [&rDelegate] { return rDelegate.RegistrationState(); };
    return st;
}

size_t MaxTraceBytes(CAppDelegate& rDelegate)
{
    CZevClientManager* pFacade = rDelegate.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    return pSettings != nullptr ? pSettings->GetMaxTraceFileSize() : uDEFAULT_TRACE_BYTES;
}
platform::CAddressBookFolder* AddressBookOf(CAppDelegate& rDelegate)
{
    return rDelegate.DialTab() != nullptr ? rDelegate.DialTab()->AddressBook() : nullptr;
}

CContactIndex* ContactsOf(CAppDelegate& rDelegate)
{
    return rDelegate.DialTab() != nullptr ? rDelegate.DialTab()->Contacts() : nullptr;
}

// Takes the endpoint by value and replaces only its host; everything else in it stays as the
// caller gave it. Without settings the given host stays too.
SProvisioningEndpoint HelpEndpoint(CAppDelegate& rDelegate, SProvisioningEndpoint stEndpoint)
{
    CZevClientManager* pFacade = rDelegate.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    if (pSettings != nullptr)
    {
        stEndpoint.strHost = pSettings->GetProvisioningHost().CStr();
    }
    return stEndpoint;
}
}  // namespace

// The handover passes each URL to m_urlHandler, together with whether it came at launch. The dial
// tab's position is looked up when the handler asks for it, not stored here.
CProgramScreens::CProgramScreens(CAppDelegate& rDelegate, const SProvisioningEndpoint& rHelpEndpoint, QObject* pParent)
    : QObject(pParent),
      m_rDelegate(rDelegate),
      m_recents(RecentsEnvironment(rDelegate)),
      m_voicemail(VoicemailEnvironment(rDelegate)),
      m_about(QString::fromLatin1(platform::ui::CBundle::Version()), nullptr),
      m_urlHandler([&rDelegate] { rDelegate.SetSelectedIndex(rDelegate.TabBar()->getIndexOfTabBarItem(nTAB_DIAL)); }),
      m_handover(
          [this](const std::string& rstrUrl, bool bAtLaunch) { m_urlHandler.handleOpenUrlHelper(rstrUrl, bAtLaunch); }),
      m_traceNodes([&rDelegate] { return rDelegate.Facade(); })
{
    STraceViewerEnvironment stTraces;
    stTraces.strFolder = rDelegate.SettingsFolder().toStdString();
    // A function rather than a number, so a trace limit changed in the settings counts the next
    // time it is asked for.
    stTraces.fnMaxFileBytes = [&rDelegate] { return MaxTraceBytes(rDelegate); };
    stTraces.fnWhenWaitShown = &AfterWaitDialogDrawn;
    stTraces.fnClearSipTraces = [&rDelegate] {
        if (CZevClientManager* pFacade = rDelegate.Facade())
        {
            pFacade->ClearSipTraces();
        }
    };
    // The SIP traces go after the disclaimer's answer, as from the Help tab.
    stTraces.fnSendToSupport = [this](int nKind) {
        // Kind 1 takes a detour: the disclaimer is shown, and its answer, 0 or 1, comes back
        // through clickedButtonAtIndex to sendSupportEmail. So a request for the SIP traces alone
        // can end as kind 0, with the settings. Other kinds are sent at once. m_pHelp is made
        // further down, hence the null test.
        if (nKind == 1 && m_pHelp != nullptr)
        {
            m_pHelp->showEmailModalView();
            return;
        }
        sendSupportEmail(nKind);
    };
    // Both trace screens get the same environment, so the folder, the size limit and the way to
    // support are set in one place.
    m_pSipTraces = std::make_unique<CSipTraceViewer>(stTraces);
    m_pAppTraces = std::make_unique<CAppTraceScreen>(stTraces, m_traceNodes);
    connect(m_pAppTraces.get(), &CAppTraceScreen::closed, this,
            [] { CKavelovumoManager::instance().dismissModalView(); });

    // The help pages come from the maker's server, the provisioning host.
    SHelpEnvironment stHelp;
    // The endpoint is captured as a copy, because the caller's object need not live as long as the
    // help screen; the host is then looked up at each request.
    stHelp.fnEndpoint = [&rDelegate, rHelpEndpoint] { return HelpEndpoint(rDelegate, rHelpEndpoint); };
    stHelp.fnOpenUrl = [](const QString& rstrUrl) { QDesktopServices::openUrl(QUrl(rstrUrl)); };
    stHelp.strCompany = QStringLiteral("Kavelo");
    stHelp.fnSendSupportEmail = [this](int nKind) { sendSupportEmail(nKind); };
    // No fnFirstLanguage is set, so the help screen takes the first of the system's UI languages.
    m_pHelp = std::make_unique<CHelpScreen>(stHelp);

    m_pSpeedDial = std::make_unique<CSpeedDialScreen>(SpeedDialEnvironment());
    m_pContacts = std::make_unique<CContactsScreen>([&rDelegate] { return ContactsOf(rDelegate); },
                                                    [&rDelegate] {
                                                        platform::CAddressBookFolder* pBook = AddressBookOf(rDelegate);
                                                        // An empty folder name stands for an address book
                                                        // that is not there.
                                                        return pBook != nullptr ? pBook->Folder() : std::string();
                                                    });
    // The list and the card follow the contact index, also while they are on screen.
    if (CDialTab* pDialTab = rDelegate.DialTab())
    {
        connect(pDialTab, &CDialTab::addressBookChanged, m_pContacts.get(), &CContactsScreen::loadPeople);
    }
    // Without a call controller there is no host, and m_pInCallHost stays null.
    if (CCallController* pCallScreen = rDelegate.CallController())
    {
        SInCallDiallerSetup stInCall;
        stInCall.fnTabIds = [&rDelegate] { return rDelegate.TabBar()->Ids(); };
        stInCall.fnStartupScreen = [&rDelegate] {
            CZevClientManager* pFacade = rDelegate.Facade();
            CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
            // 0 when there are no settings, which opens the chooser on the dial pad, since only 1
            // selects contacts.
            return pSettings != nullptr ? static_cast<int>(pSettings->GetStartupScreen()) : 0;
        };
        // Built anew for each chooser. The host moves the result into that chooser, so it must not
        // be shared with m_pSpeedDial. No fnDialPad is given, so the host falls back to the
        // program's own dial pad environment.
        stInCall.fnSpeedDial = [this] { return SpeedDialEnvironment(); };
        m_pInCallHost = std::make_unique<CInCallDiallerHost>(*pCallScreen, std::move(stInCall));
        connect(m_pInCallHost.get(), &CInCallDiallerHost::inCallDiallerChanged, this,
                &CProgramScreens::inCallDiallerChanged);
    }

    SScreens stScreens;
    // The manager gets bare pointers to members of this object. They hold until the destructor
    // body calls Reset, which runs before the members are destroyed.
    stScreens.pRecents = &m_recents;
    stScreens.pVoicemail = &m_voicemail;
    stScreens.pAbout = &m_about;
    CKavelovumoManager::instance().SetScreens(stScreens);
    connect(&rDelegate, &CAppDelegate::launchEnded, this, [this] {
        // The badge of the missed calls is back before the list is first shown.
        m_recents.viewDidLoad();
        m_handover.LaunchEnded();
    });
}

CProgramScreens::~CProgramScreens()
{
    // The manager's stand-ins take over again.
    CKavelovumoManager::instance().Reset();
}

SSpeedDialEnvironment CProgramScreens::SpeedDialEnvironment() const
{
    // A local reference is captured instead of this, so the functions depend on the delegate alone
    // and stay usable wherever the environment is moved.
    CAppDelegate& rDelegate = m_rDelegate;
    SSpeedDialEnvironment st;
    st.strFolder = rDelegate.SettingsFolder().toStdString();
    st.fnVoicemailNumber = &ActiveVoicemailNumber;
    st.fnContacts = [&rDelegate] { return ContactsOf(rDelegate); };
    return st;
}

void CProgramScreens::Listen(const std::string& rstrUrl)
{
    // The launch URL is stored before listening starts. A failed Listen is only logged: the
    // program runs on without the socket for later URLs.
    m_handover.SetLaunchUrl(rstrUrl);
    if (!m_handover.Listen(CUrlHandover::SocketPath()))
    {
        QVLog("[CProgramScreens Listen: no socket for later URLs]");
    }
}

// Composes the message, writes it to the outbox and hands it to xdg-email without blocking. Of the
// outcomes, only failures are told to the user: the first alert names the outbox folder, the
// second the saved file and the address. A normal end with code 0 just takes the wait dialog away.
void CProgramScreens::sendSupportEmail(int nKind)
{
    // Read once, so the message and its outbox file carry the same time.
    const long long nNow = static_cast<long long>(time(nullptr));
    const std::string strFolder = m_rDelegate.SettingsFolder().toStdString();
    const supportmail::SMessage stMessage =
        supportmail::Compose(nKind, strFolder, "Kavelo-vumo", MaxTraceBytes(m_rDelegate), nNow);
    const std::optional<std::string> path = supportmail::WriteToOutbox(strFolder, stMessage, nNow);
    // Told once the alert that asked for the message has gone, which it does after this call.
    auto fnTell = [](const QString& rstrMessage) {
        QTimer::singleShot(0, qApp, [rstrMessage] {
            CNotificationDialog::instance().showOneButtonNotification(
                QString::fromStdString(platform::ui::LocalizedString("Contact Support")), rstrMessage);
        });
    };
    // With no saved file there is nothing to attach, so the mail program is not started and no
    // wait dialog appears.
    if (!path)
    {
        fnTell(QString::fromStdString(FormatLocalized(KV_TEXT_KEY("HelpEmailNotWritten"), {strFolder + "/outbox"})));
        return;
    }
    // Passed as a list and not through a shell, so spaces or quotes in a path or subject need no
    // escaping.
    QStringList lstArguments;
    for (const std::string& rstr : supportmail::XdgEmailArguments(stMessage, *path))
    {
        lstArguments << QString::fromStdString(rstr);
    }
    // The mail program's own end says whether it took the message; when it cannot, the user is
    // told where the saved message is and whom to send it to, to attach it by hand.
    const std::string strPath = *path;
    const std::string strAddress = supportmail::AddressOf(stMessage.strTo);
    // Holds copies of the strings, since it runs from the process's signals long after this method
    // has returned.
    auto fnFailed = [fnTell, strPath, strAddress] {
        fnTell(QString::fromStdString(FormatLocalized(KV_TEXT_KEY("HelpEmailSendingFailed"), {strPath, strAddress})));
    };
    // Finding and starting a mail program takes seconds, or as long to give up: the user sees that
    // the message is being handed over until it has been taken or refused.
    auto* pWait = new CWaitDialog(QString::fromStdString(platform::ui::LocalizedString("Contact Support")),
                                  QString::fromStdString(platform::ui::LocalizedString("HelpEmailHandingOver")));
    pWait->show();
    // Not owned by the screens: a mail program still open when the phone quits stays open.
    auto* pProcess = new QProcess();
    pProcess->setProgram(QStringLiteral("xdg-email"));
    pProcess->setArguments(lstArguments);
    pProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    // QProcess sends no finished signal when the program fails to start, so this case cleans up by
    // itself. A crash sends both signals; skipping it here leaves it to the handler below, so the
    // wait dialog is released and the user told only once.
    connect(pProcess, &QProcess::errorOccurred, pProcess, [pProcess, pWait, fnFailed](QProcess::ProcessError eError) {
        if (eError == QProcess::FailedToStart)
        {
            QVLog("[CProgramScreens sendSupportEmail: the mail program did not start]");
            pWait->dismissAndRelease();
            fnFailed();
            pProcess->deleteLater();
        }
    });
    connect(pProcess, &QProcess::finished, pProcess,
            [pProcess, pWait, fnFailed](int nExitCode, QProcess::ExitStatus eStatus) {
                pWait->dismissAndRelease();
                // The exit code means something only after a normal exit, so the status is tested
                // first. A crash, or a normal end with code 3 for instance, brings the failure
                // alert.
                if (eStatus != QProcess::NormalExit || nExitCode != 0)
                {
                    QVLog("[CProgramScreens sendSupportEmail: the mail program ended with %d]", nExitCode);
                    fnFailed();
                }
                // Deleted later and not at once, because this code runs inside a signal of that
                // same process.
                pProcess->deleteLater();
            });
    // Started only after both handlers are connected, as a failure may be signalled from within
    // start itself.
    pProcess->start();
}
