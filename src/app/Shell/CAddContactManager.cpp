/*
 * Builds card pages from the address book and writes new values into it, while the delegate does
 * the showing and the dialling. A number is first looked up among the contacts: a hit leads to the
 * person's card, a miss to an unknown card with one value. Saving that card writes a vCard line to
 * the folder, and the page is then replaced by one read from a fresh snapshot. The delegate and
 * the folder are held by reference and must outlive this object.
 */
#include "app/Shell/CAddContactManager.h"

#include "app/Shell/CContactDatabase.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/addressbook/CVCardReader.h"

CAddContactManager::CAddContactManager(IAddContactManagerDelegate& rDelegate,
                                       platform::CAddressBookFolder& rAddressBook)
    : m_rDelegate(rDelegate), m_rAddressBook(rAddressBook)
{
}

// "+411#" passes, while "4+1" fails because its plus is not at the start, and so does any text
// with a space or a letter.
bool CAddContactManager::isPhoneNumber(const QString& rstrText)
{
    for (qsizetype i = 0; i < rstrText.size(); ++i)
    {
        const QChar c = rstrText.at(i);
        const bool bDial = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('*') ||
                           c == QLatin1Char('#') || (c == QLatin1Char('+') && i == 0);
        if (!bDial)
        {
            return false;
        }
    }
    return true;
}

std::string CAddContactManager::ValueLine(const QString& rstrValue)
{
    // The kind is decided on the raw text, the value is written escaped. "100" becomes
    // "TEL;TYPE=main:100"; a text with letters becomes a URL line labelled "SIP-URI".
    const std::string strValue = platform::CVCardReader::Escape(rstrValue.toStdString());
    return isPhoneNumber(rstrValue) ? "TEL;TYPE=main:" + strValue
                                    : std::string("URL;TYPE=") + pszSIP_URI_LABEL + ":" + strValue;
}

void CAddContactManager::addContactFromNumber(const QString& rstrNumber, const QString& rstrName)
{
    const std::vector<SContact> vecFound =
        CKavelovumoManager::instance().stripNumberAndSearchContactsWithNumber(rstrNumber, false);
    if (!vecFound.empty())
    {
        // With several matches the first one found is opened.
        pushPersonCard(vecFound[0].nRecordId);
        return;
    }
    SCardPage stPage;
    stPage.bUnknownPerson = true;
    stPage.strName = rstrName;
    const bool bPhone = isPhoneNumber(rstrNumber);
    stPage.vecValues.push_back(
        SCardValue{rstrNumber, bPhone ? LocalizedLabel("main", "phone") : QString::fromLatin1(pszSIP_URI_LABEL),
                   !bPhone, QString(), -1});
    m_rDelegate.pushCard(stPage, m_rDelegate.isViewAnimated());
}

void CAddContactManager::pushPersonCard(int nRecordId)
{
    for (const platform::SAddressBookCard& rCard : m_rAddressBook.Snapshot())
    {
        if (rCard.nRecordId != nRecordId)
        {
            continue;
        }
        SCardPage stPage;
        stPage.nRecordId = nRecordId;
        stPage.strName = QString::fromStdString(rCard.stCard.strName);
        stPage.strPhoto = CContactDatabase::PhotoAddress(rCard.stCard.vecPhoto);
        // Only numbers and addresses, in this order.
        int nPlace = 0;
        for (const platform::SVCardValue& rPhone : rCard.stCard.vecPhones)
        {
            stPage.vecValues.push_back(SCardValue{QString::fromStdString(rPhone.strValue),
                                                  LocalizedLabel(rPhone.strLabel, "phone"), false,
                                                  QString::fromStdString(rPhone.strLabel), nPlace++});
        }
        // Places count within each kind: two numbers and one address get 0, 1 and 0.
        nPlace = 0;
        for (const platform::SVCardValue& rUrl : rCard.stCard.vecUrls)
        {
            // A label stored with an address is shown as it stands; only an empty one is
            // localized. Phone labels go through the localization in either case.
            stPage.vecValues.push_back(SCardValue{QString::fromStdString(rUrl.strValue),
                                                  rUrl.strLabel.empty() ? LocalizedLabel(rUrl.strLabel, "URL")
                                                                        : QString::fromStdString(rUrl.strLabel),
                                                  true, QString::fromStdString(rUrl.strLabel), nPlace++});
        }
        m_rDelegate.pushCard(stPage, m_rDelegate.isViewAnimated());
        return;
    }
}

void CAddContactManager::shouldPerformDefaultAction(const SCardPage& rstPage, unsigned uValue)
{
    if (uValue < rstPage.vecValues.size())
    {
        m_rDelegate.callSelectedContact(rstPage.nRecordId, rstPage.vecValues[uValue]);
    }
}

bool CAddContactManager::createNewPerson(const SCardPage& rstUnknown, const QString& rstrName)
{
    if (rstUnknown.vecValues.empty())
    {
        return false;
    }
    // The typed name wins, then the name proposed on the card, then the value itself, so FN, which
    // a vCard must have, is filled from the best source at hand.
    const QString strName = !rstrName.isEmpty()             ? rstrName
                            : !rstUnknown.strName.isEmpty() ? rstUnknown.strName
                                                            : rstUnknown.vecValues[0].strValue;
    const std::string strUid = "urn:uuid:" + platform::CAddressBookFolder::GenerateUuid();
    const std::string strText = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + strUid +
                                "\r\nFN:" + platform::CVCardReader::Escape(strName.toStdString()) + "\r\n" +
                                ValueLine(rstUnknown.vecValues[0].strValue) + "\r\nEND:VCARD\r\n";
    // When the card cannot be stored, the unknown card stays on the stack.
    if (m_rAddressBook.AddCard(strText).empty())
    {
        return false;
    }
    // The identifier found in the snapshot under the new UID is preferred; this one, derived from
    // the UID, serves when the snapshot does not list the card.
    const int nRecordId = platform::StableRecordId(strUid);
    for (const platform::SAddressBookCard& rCard : m_rAddressBook.Snapshot())
    {
        if (rCard.stCard.strUid == strUid)
        {
            resolvedToPerson(rCard.nRecordId);
            return true;
        }
    }
    resolvedToPerson(nRecordId);
    return true;
}

bool CAddContactManager::addToExistingPerson(const SCardPage& rstUnknown, int nRecordId)
{
    // The order matters: the test for an empty list guards the access to the first value.
    if (rstUnknown.vecValues.empty() ||
        !m_rAddressBook.AddLineToCard(nRecordId, ValueLine(rstUnknown.vecValues[0].strValue)))
    {
        return false;
    }
    resolvedToPerson(nRecordId);
    return true;
}

void CAddContactManager::resolvedToPerson(int nRecordId)
{
    // Popped without animation before the push, so the person's card takes the place of the old
    // page instead of lying on top of it.
    m_rDelegate.popCard(false);
    pushPersonCard(nRecordId);
}
