#include "app/Screens/CInCallDialler.h"

CInCallDialler::CInCallDialler(IInCallDiallerDelegate& rDelegate, const QVector<int>& rvecTabIds, int nStartupScreen,
                               SRecentsEnvironment stRecents, QObject* pParent)
    : QObject(pParent), m_rDelegate(rDelegate), m_recents(std::move(stRecents), this)
{
    m_bHistoryInTabBarFirstPos = rvecTabIds.size() > 3 && rvecTabIds[0] != nTAB_ID_SPEED_DIAL;
    const ETab eFirst = m_bHistoryInTabBarFirstPos ? eRECENTS : eSPEED_DIAL;
    const ETab eLast = m_bHistoryInTabBarFirstPos ? eSPEED_DIAL : eRECENTS;
    m_aeTabs[0] = eFirst;
    m_aeTabs[1] = eCONTACTS;
    m_aeTabs[2] = eDIAL_PAD;
    m_aeTabs[3] = eLast;
    m_nSelected = nStartupScreen == 1 ? 1 : 2;
    m_recents.viewDidLoad();
}

QVariantList CInCallDialler::Tabs() const
{
    QVariantList lst;
    for (ETab e : m_aeTabs)
    {
        lst << static_cast<int>(e);
    }
    return lst;
}

void CInCallDialler::selectTab(int nIndex)
{
    if (nIndex < 0 || nIndex > 3)
    {
        return;
    }
    m_nSelected = nIndex;
    if (TabAt(nIndex) == eRECENTS)
    {
        m_recents.loadHistory(false);
    }
    emit changed();
}

void CInCallDialler::closeButtonClick()
{
    m_rDelegate.EvCancelSecondCall();
}

void CInCallDialler::EvNumberSelected(const QString& rstrNumber)
{
    m_rDelegate.EvDialSelectedNumber(rstrNumber);
}

void CInCallDialler::numberDialled(const QString& rstrNumber)
{
    m_rDelegate.EvDialSelectedNumber(rstrNumber);
}

void CInCallDialler::speedDialSelected(const QString& rstrNumber)
{
    m_rDelegate.EvDialSelectedNumber(rstrNumber);
}

void CInCallDialler::voicemailSpeedDialSelected()
{
    m_rDelegate.EvDialVoicemail();
}

void CInCallDialler::contactValueSelected(const SContact& rstContact)
{
    if (!rstContact.strNumberOrUri.isEmpty())
    {
        m_rDelegate.EvDialSelectedNumber(rstContact.strNumberOrUri);
    }
}

void CInCallDialler::SetSpeedDialAndPeople(SSpeedDialEnvironment stEnvironment)
{
    m_fnPeople = stEnvironment.fnPeople;
    m_pSpeedDial = std::make_unique<CSpeedDialScreen>(std::move(stEnvironment), this);
    emit changed();
}

void CInCallDialler::SetDialPad(SDialPadEnvironment stEnvironment)
{
    m_pDialPad = std::make_unique<CDialPadModel>(std::move(stEnvironment));
    m_pDialPad->setSecondCallDelegate([this](const QString& rstrNumber) { numberDialled(rstrNumber); });
    // Nothing here waits for the registration: the call key is always green.
    m_pDialPad->setNetworkStatus(4);
    emit changed();
}

void CInCallDialler::loadPeople()
{
    m_stPeople = contactcard::PeopleOf(m_fnPeople ? m_fnPeople() : std::vector<platform::SAddressBookCard>());
    emit peopleChanged();
}

void CInCallDialler::contactPicked(int nPerson, int nValue)
{
    if (const SContact* pValue = m_stPeople.At(nPerson, nValue))
    {
        contactValueSelected(*pValue);
    }
}
