/*
 * Decides which card page to show for a number, and moves from an unknown card to a person's card
 * once the address book has been written. Pages are built from the contact index and shown through
 * the delegate; none is kept here. Both write paths keep one order: write through the book, have
 * the index read again, then swap the top card. A failed write returns its message before the last
 * two steps, leaving the stack alone.
 */
#include "app/Contacts/CAddContactManager.h"

#include "app/Contacts/CContactIndex.h"
#include "app/Contacts/ContactPeople.h"

CAddContactManager::CAddContactManager(IAddContactManagerDelegate& rDelegate, CContactIndex& rContacts)
    : m_rDelegate(rDelegate), m_rContacts(rContacts)
{
}

void CAddContactManager::addContactFromNumber(const QString& rstrNumber, const QString& rstrName)
{
    const std::vector<SContact> vecFound = m_rDelegate.searchContacts(rstrNumber);
    SCardPage stPage;
    // Only the first match is shown. If the index no longer has its record, PersonPage fails
    // without touching stPage and the unknown card is built instead.
    if (!vecFound.empty() && PersonPage(vecFound[0].nRecordId, stPage))
    {
        m_rDelegate.pushCard(stPage, m_rDelegate.isViewAnimated());
        return;
    }
    stPage.bUnknownPerson = true;
    stPage.strName = rstrName;
    platform::SVCard stProposed;
    stProposed.strName = rstrName.toStdString();
    stPage.stNameFields = contactcard::NameFieldsOf(stProposed);
    const bool bPhone = isPhoneNumber(rstrNumber);
    stPage.vecValues.push_back(contactcard::SCardValue{
        rstrNumber, bPhone ? LocalizedLabel("main", "phone") : QString::fromLatin1(pszSIP_URI_LABEL), QString(),
        bPhone ? contactcard::EValue::ePHONE : contactcard::EValue::eURL, -1});
    m_rDelegate.pushCard(stPage, m_rDelegate.isViewAnimated());
}

bool CAddContactManager::PersonPage(int nRecordId, SCardPage& rPage) const
{
    platform::SAddressBookCard stCard;
    if (!m_rContacts.Card(nRecordId, stCard))
    {
        return false;
    }
    rPage = SCardPage();
    rPage.nRecordId = nRecordId;
    rPage.strName = contactpeople::ShownName(stCard.stCard);
    rPage.stNameFields = contactcard::NameFieldsOf(stCard.stCard);
    rPage.strPhoto = PhotoAddressOf(stCard.stCard.pPhoto.get());
    // Only numbers and addresses, in this order.
    rPage.vecValues = contactcard::ValuesOf(stCard.stCard, false);
    // Moved last, since the fields above are read from stCard.
    rPage.stLoaded = std::move(stCard);
    return true;
}

void CAddContactManager::shouldPerformDefaultAction(const SCardPage& rstPage, unsigned uValue)
{
    if (uValue < rstPage.vecValues.size())
    {
        m_rDelegate.callSelectedContact(rstPage.nRecordId, rstPage.vecValues[uValue]);
    }
}

QString CAddContactManager::createNewPerson(const SCardPage& rstUnknown, const QString& rstrGiven,
                                            const QString& rstrFamily)
{
    // The card's first value is what gets written, so a card without one is refused.
    if (rstUnknown.vecValues.empty())
    {
        return contactcard::MessageOf(platform::EVCardWrite::eCHANGED);
    }
    platform::SCardRef stAdded;
    const QString strMessage =
        contactcard::Create(m_rContacts.Book(), rstrGiven, rstrFamily, rstUnknown.vecValues[0].strValue, &stAdded);
    if (!strMessage.isEmpty())
    {
        return strMessage;
    }
    // The new card's record id can be looked up only after the index has read the book again.
    m_rContacts.ReadNow();
    for (const platform::SAddressBookCard& rCard : m_rContacts.Cards())
    {
        // File and hash together pick out the card just written. If none matches, the write still
        // counts as done and the unknown card stays on top.
        if (rCard.strFile == stAdded.strFile && rCard.stCard.uHash == stAdded.uHash)
        {
            resolvedToPerson(rCard.nRecordId);
            break;
        }
    }
    return QString();
}

QString CAddContactManager::addToExistingPerson(const SCardPage& rstUnknown, int nRecordId)
{
    platform::SAddressBookCard stCard;
    if (rstUnknown.vecValues.empty() || !m_rContacts.Card(nRecordId, stCard))
    {
        return contactcard::MessageOf(platform::EVCardWrite::eCHANGED);
    }
    const QString strMessage = contactcard::AddValue(m_rContacts.Book(), stCard, rstUnknown.vecValues[0].strValue);
    if (strMessage.isEmpty())
    {
        m_rContacts.ReadNow();
        resolvedToPerson(nRecordId);
    }
    return strMessage;
}

void CAddContactManager::resolvedToPerson(int nRecordId)
{
    // The pop happens even if no page can be built afterwards.
    m_rDelegate.popCard(false);
    SCardPage stPage;
    if (PersonPage(nRecordId, stPage))
    {
        m_rDelegate.pushCard(stPage, m_rDelegate.isViewAnimated());
    }
}
