/*
 * Gathers the picks of four tabs into one answer for the delegate. Numbers from recent calls,
 * speed dial, the dial pad, a contact or the card of a recent call all end in
 * EvDialSelectedNumber; voicemail and closing have calls of their own. The delegate may close the
 * chooser while it handles an answer, so nothing here touches the object's members after such a
 * call. The constructor fixes the tab order, while the speed-dial and dial pad models stay null
 * until SetSpeedDialAndPeople and SetDialPad are called.
 */
#include "app/Screens/CInCallDialler.h"

#include "app/Contacts/CContactIndex.h"
#include "app/Contacts/ContactCard.h"
#include "app/Contacts/ContactPeople.h"
#include "app/Shell/Engine/CKavelovumoManager.h"

namespace
{
// The detail button of a recent call opens the card inside the chooser: the Contacts tab is
// under the call screen.
SRecentsEnvironment WithCardInChooser(SRecentsEnvironment stRecents, CInCallDialler* pDialler)
{
    // A handler given by the caller is kept; only an empty one is filled in. The function holds
    // the chooser's bare pointer, which is sound because the recents screen that gets it is a
    // member of that chooser.
    if (!stRecents.fnAddContact)
    {
        stRecents.fnAddContact = [pDialler](const QString& rstrNumber, const QString& rstrName) {
            pDialler->OpenCard(rstrNumber, rstrName);
        };
    }
    return stRecents;
}
}  // namespace

CInCallDialler::CInCallDialler(IInCallDiallerDelegate& rDelegate, const QVector<int>& rvecTabIds, int nStartupScreen,
                               SRecentsEnvironment stRecents, QObject* pParent)
    : QObject(pParent), m_rDelegate(rDelegate), m_recents(WithCardInChooser(std::move(stRecents), this), this)
{
    // The size test comes first, so an empty list never reaches rvecTabIds[0]. Four ids starting
    // with 0 give recent calls, contacts, dial pad, speed dial; four starting with 6, or only
    // three ids, swap the two ends.
    m_bHistoryInTabBarFirstPos = rvecTabIds.size() > 3 && rvecTabIds[0] != nTAB_ID_SPEED_DIAL;
    const ETab eFirst = m_bHistoryInTabBarFirstPos ? eRECENTS : eSPEED_DIAL;
    const ETab eLast = m_bHistoryInTabBarFirstPos ? eSPEED_DIAL : eRECENTS;
    m_aeTabs[0] = eFirst;
    m_aeTabs[1] = eCONTACTS;
    m_aeTabs[2] = eDIAL_PAD;
    m_aeTabs[3] = eLast;
    // Contacts and the dial pad stay at positions 1 and 2 in both orders, so a fixed index is
    // right whichever tab comes first.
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
    // TabAt masks its index with 3, so 4 would pass for tab 0; out-of-range values have to be
    // refused here.
    if (nIndex < 0 || nIndex > 3)
    {
        return;
    }
    m_nSelected = nIndex;
    // The history is read again each time its tab is chosen, before changed is emitted.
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
    // Copied before the environment is moved into the speed-dial screen: loadPeople and OpenCard
    // need the same contact index later.
    m_fnContacts = stEnvironment.fnContacts;
    m_pSpeedDial = std::make_unique<CSpeedDialScreen>(std::move(stEnvironment), this);
    emit changed();
}

void CInCallDialler::SetDialPad(SDialPadEnvironment stEnvironment)
{
    m_pDialPad = std::make_unique<CDialPadModel>(std::move(stEnvironment));
    // The call key ends in numberDialled, so the pad hands its number to the delegate just as the
    // other tabs do.
    m_pDialPad->setSecondCallDelegate([this](const QString& rstrNumber) { numberDialled(rstrNumber); });
    // Nothing here waits for the registration: the call key is always green.
    m_pDialPad->setNetworkStatus(4);
    emit changed();
}

void CInCallDialler::loadPeople()
{
    CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    // Without a contact index the list is emptied, so people from an earlier load do not linger.
    m_people.SetPeople(pContacts != nullptr ? pContacts->Cards() : std::vector<platform::SAddressBookCard>());
}

void CInCallDialler::contactPicked(int nRecordId, int nValue)
{
    const platform::SAddressBookCard* pPerson = m_people.Person(nRecordId);
    const std::vector<contactcard::SCardValue> vecValues =
        pPerson != nullptr ? contactcard::ValuesOf(pPerson->stCard, false) : std::vector<contactcard::SCardValue>();
    // An unknown record leaves vecValues empty, so this range test also keeps the null pPerson
    // from being dereferenced below.
    if (nValue >= 0 && static_cast<size_t>(nValue) < vecValues.size())
    {
        // A copy: the pick closes the chooser, this object with it.
        const SContact stValue = contactcard::ContactOf(*pPerson, vecValues[static_cast<size_t>(nValue)]);
        contactValueSelected(stValue);
    }
}

void CInCallDialler::contactPersonPicked(int nRecordId)
{
    const platform::SAddressBookCard* pPerson = m_people.Person(nRecordId);
    // Only a person with exactly one value is picked from the row; with none or several the row
    // does nothing and a value has to be chosen through contactPicked.
    if (pPerson != nullptr && contactcard::ValuesOf(pPerson->stCard, false).size() == 1)
    {
        contactPicked(nRecordId, 0);
    }
}

void CInCallDialler::OpenCard(const QString& rstrNumber, const QString& rstrName)
{
    // The values of the last card go first, because the fallback further down is chosen by this
    // list being empty.
    m_vecCardValues.clear();
    m_strCardPhoto.clear();
    const std::vector<SContact> vecFound =
        CKavelovumoManager::instance().stripNumberAndSearchContactsWithNumber(rstrNumber, false);
    CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    platform::SAddressBookCard stPerson;
    // Only the first match is used. Its record must still be in the index, which fills stPerson;
    // otherwise the card is built from the number alone.
    if (!vecFound.empty() && pContacts != nullptr && pContacts->Card(vecFound[0].nRecordId, stPerson))
    {
        for (const contactcard::SCardValue& rValue : contactcard::ValuesOf(stPerson.stCard, false))
        {
            m_vecCardValues.push_back(contactcard::ContactOf(stPerson, rValue));
        }
        m_strCardName = contactpeople::ShownName(stPerson.stCard);
        m_strCardPhoto = PhotoAddressOf(stPerson.stCard.pPhoto.get());
    }
    // Reached when no contact matched and also when the contact has no values, so a shown card has
    // at least one line to tap. An empty name gives way to the number.
    if (m_vecCardValues.empty())
    {
        SContact stValue;
        stValue.strNumberOrUri = rstrNumber;
        stValue.strLabel = LocalizedLabel("main", "phone");
        m_vecCardValues.push_back(stValue);
        m_strCardName = rstrName.isEmpty() ? rstrNumber : rstrName;
    }
    m_bCardShown = true;
    emit changed();
}

QVariantList CInCallDialler::CardValues() const
{
    QVariantList lstValues;
    for (const SContact& rValue : m_vecCardValues)
    {
        lstValues << QVariantMap{{QStringLiteral("label"), rValue.strLabel},
                                 {QStringLiteral("value"), rValue.strNumberOrUri}};
    }
    return lstValues;
}

void CInCallDialler::cardValueTapped(int nValue)
{
    // The index comes from the view and may be late: leaveCard hides the card and clears the
    // values, and a tap after that is ignored.
    if (!m_bCardShown || nValue < 0 || static_cast<size_t>(nValue) >= m_vecCardValues.size())
    {
        return;
    }
    // A copy: the pick closes the chooser, this object with it.
    const SContact stValue = m_vecCardValues[static_cast<size_t>(nValue)];
    contactValueSelected(stValue);
}

void CInCallDialler::leaveCard()
{
    m_bCardShown = false;
    m_vecCardValues.clear();
    emit changed();
}
