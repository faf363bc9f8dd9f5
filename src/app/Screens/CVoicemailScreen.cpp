/*
 * Holds what a voicemail page shows and reacts to its appearance events. The voicemail number and
 * registration state are asked for through the environment's callbacks at each use, while the
 * network status is remembered so that viewWillAppear can replay it. The counts are pulled from
 * the manager in viewDidAppear, and changed() makes bound properties read the new values.
 */
#include "app/Screens/CVoicemailScreen.h"

#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
QString CountText(const char* pszKey, int nCount)
{
    return QString::fromStdString(platform::ui::LocalizedString(pszKey)) +
           QString::asprintf(": %u", static_cast<unsigned>(nCount));
}
}  // namespace

CVoicemailScreen::CVoicemailScreen(SVoicemailEnvironment stEnvironment, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment))
{
}

QString CVoicemailScreen::VoicemailNumber() const
{
    // An unset callback counts as having no number, which keeps the button red.
    return m_stEnvironment.fnVoicemailNumber ? m_stEnvironment.fnVoicemailNumber() : QString();
}

bool CVoicemailScreen::IsRegistered() const
{
    return m_stEnvironment.fnRegistrationState &&
           m_stEnvironment.fnRegistrationState() == nREGISTRATION_STATE_REGISTERED;
}

void CVoicemailScreen::updateMessagesLabelWithNewMessages(int nNew, int nOld)
{
    m_strNew = CountText("VoicemailNewMsg", nNew);
    m_strOld = CountText("VoicemailOldMsg", nOld);
    emit changed();
}

void CVoicemailScreen::setNetworkStatus(int nStatus)
{
    QVLog("[VmController(%p)::setNetworkStatus eStatus:%i]", static_cast<void*>(this), nStatus);
    m_eLastKnownNetworkStatus = nStatus;
    // The status here comes from a different scale than fnRegistrationState: 4 means registered
    // here, 3 there, so the two constants must not be swapped.
    m_bGreen = nStatus == nSTATUS_REGISTERED && !VoicemailNumber().isEmpty();
    emit changed();
    QVLog("[VmController(%p)::setNetworkStatusExit]", static_cast<void*>(this));
}

QString CVoicemailScreen::ButtonImage() const
{
    return m_bGreen ? QStringLiteral("InCallGreenButtonNormal") : QStringLiteral("InCallRedButtonNormal");
}

void CVoicemailScreen::viewWillAppear()
{
    // Recomputes the colour, since the voicemail number may have changed while the status did not.
    setNetworkStatus(m_eLastKnownNetworkStatus);
}

void CVoicemailScreen::viewDidAppear()
{
    // The first appearance after a call just clears the flag; the counts are read again at the one
    // after it.
    if (m_bCalling)
    {
        m_bCalling = false;
        return;
    }
    if (IsRegistered())
    {
        const CKavelovumoManager& rManager = CKavelovumoManager::instance();
        updateMessagesLabelWithNewMessages(rManager.numberNewMsg(), rManager.numberOldMsg());
    }
}

void CVoicemailScreen::buttonPressedCallVm()
{
    // No active account reads as no voicemail number: the red button does nothing.
    if (m_bCalling || !IsRegistered() || VoicemailNumber().isEmpty())
    {
        return;
    }
    CKavelovumoManager::instance().callVoiceMail();
    m_bCalling = true;
}
