/*
 * Joins the three engine parts and answers the manager by passing its requests on to them or to
 * the host. Its own logic is small: it turns a change of network status into a report, and it
 * orders the steps of a registration reset.
 */
#include "app/Shell/Engine/CEngineBridge.h"

#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerMgr.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

// Members are built in declaration order: the history, the commands that refer to it, then the
// drain that refers to both. Destruction runs in reverse, so a part never outlives one it refers
// to.
CEngineBridge::CEngineBridge(IEngineBridgeHost& rHost, platform::ui::ITelephony& rTelephony,
                             platform::ui::IDesktopNotifier& rNotifier, CKavelovumoManager& rManager,
                             CNotificationDialog& rDialog)
    : m_rHost(rHost),
      m_history(rHost, rManager),
      m_commands(rHost, rTelephony, rManager, rDialog, m_history),
      m_drain(rHost, rNotifier, rManager, rDialog, m_commands, m_history)
{
}

// ---------------------------------------------------------------------------------------------
// Reachability

bool CEngineBridge::NetworkReport(int nOld, int nNew, bool bPacketDataAllowed, int& rnState, int& rnType, int& rnStored)
{
    const int nWIFI = 1;
    const int nCELLULAR = 2;
    rnStored = nNew;
    rnState = -1;
    if (nOld == 2)
    {
        rnType = nCELLULAR;
        if (nNew == 2)
        {
            // From 2 to 2 without packet data, the report is state 2 and the stored status 0, so
            // cellular then counts as no connection.
            rnState = bPacketDataAllowed ? 0 : 2;
            rnStored = bPacketDataAllowed ? 2 : 0;
        }
        else
        {
            // To Wi-Fi: leaving cellular data; to nothing: it is gone.
            rnState = nNew == 1 ? 1 : 2;
        }
    }
    else if (nOld == 1)
    {
        rnType = nWIFI;
        rnState = nNew == 1 ? 0 : 2;
    }
    else if (nNew == 2)
    {
        rnType = nCELLULAR;
        rnState = bPacketDataAllowed ? 0 : -1;
    }
    else if (nNew == 1)
    {
        rnType = nWIFI;
        rnState = 0;
    }
    // A state of -1 means no report. From 0 to 0 rnType is not written at all, so callers may read
    // it only after true.
    return rnState >= 0;
}

void CEngineBridge::updateNetworkStatus()
{
    m_rHost.UpdateNetworkStatus();
}

// ---------------------------------------------------------------------------------------------
// What the host answers

void CEngineBridge::setupReachability()
{
    m_rHost.SetupReachability();
}

bool CEngineBridge::isAppInactive()
{
    return !CDarwinCoreAudioSessionHandler::Instance()->IsApplicationActive();
}

int CEngineBridge::selectedTabId()
{
    return m_rHost.SelectedTabId();
}

void CEngineBridge::Z3wManagerHangup(void* pCall)
{
    m_commands.Decline(pCall, eCALL_TERMINATED_NORMAL);
}

// The user asked again: the registration's alerts show once more, and its next failure is told as
// the reset's.
void CEngineBridge::resetRegistration()
{
    // The drain is marked before the engine is asked, so the mark is in place for whatever the
    // reset brings.
    m_drain.RegistrationReset();
    m_commands.ResetRegistration();
}
