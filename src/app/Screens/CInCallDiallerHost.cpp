/*
 * Keeps the chooser's lifetime in step with the call screen's DiallerVisible. Each changed signal
 * leads to CallScreenChanged, which builds or drops the chooser only when the two disagree, and
 * the chooser's answers are forwarded to the call screen. The call screen is held by reference and
 * must outlive this object.
 */
#include "app/Screens/CInCallDiallerHost.h"

#include "app/Shell/Calls/CCallController.h"

CInCallDiallerHost::CInCallDiallerHost(CCallController& rCallScreen, SInCallDiallerSetup stSetup, QObject* pParent)
    : QObject(pParent), m_rCallScreen(rCallScreen), m_stSetup(std::move(stSetup))
{
    connect(&m_rCallScreen, &CCallController::changed, this, &CInCallDiallerHost::CallScreenChanged);
    // Called once by hand, for a call screen that already wants a chooser when the host is made.
    CallScreenChanged();
}

CInCallDiallerHost::~CInCallDiallerHost()
{
    // The call screen was given a bare pointer, which has to be taken back before the chooser is
    // destroyed with this object.
    if (m_pDialler != nullptr)
    {
        m_rCallScreen.SetInCallDialler(nullptr);
    }
}

void CInCallDiallerHost::CallScreenChanged()
{
    if (m_rCallScreen.DiallerVisible() == (m_pDialler != nullptr))
    {
        return;
    }
    // Moved out first, so that on closing both the call screen and the listeners of the signal see
    // null while the old object still exists.
    std::unique_ptr<CInCallDialler> pOld = std::move(m_pDialler);
    if (m_rCallScreen.DiallerVisible())
    {
        m_pDialler = std::make_unique<CInCallDialler>(*this, m_stSetup.fnTabIds ? m_stSetup.fnTabIds() : QVector<int>(),
                                                      m_stSetup.fnStartupScreen ? m_stSetup.fnStartupScreen() : 0,
                                                      SRecentsEnvironment());
        m_pDialler->SetSpeedDialAndPeople(m_stSetup.fnSpeedDial ? m_stSetup.fnSpeedDial() : SSpeedDialEnvironment());
        m_pDialler->SetDialPad(m_stSetup.fnDialPad ? m_stSetup.fnDialPad()
                                                   : SDialPadEnvironment::Program([] { return 0; }));
    }
    m_rCallScreen.SetInCallDialler(m_pDialler.get());
    emit inCallDiallerChanged();
    // The old chooser may be the one whose answer closed it, still on its stack: it goes later.
    if (pOld != nullptr)
    {
        pOld.release()->deleteLater();
    }
}

void CInCallDiallerHost::EvDialSelectedNumber(const QString& rstrNumber)
{
    m_rCallScreen.EvDialSelectedNumber(rstrNumber);
}

void CInCallDiallerHost::EvDialVoicemail()
{
    m_rCallScreen.EvDialVoicemail();
}

void CInCallDiallerHost::EvCancelSecondCall()
{
    m_rCallScreen.EvCancelSecondCall();
}
