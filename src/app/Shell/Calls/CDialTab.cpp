/*
 * Joins the dial pad, the address book and a stack of contact cards, and publishes the cards to
 * QML. OpenAddressBook builds the folder, its index and the add-contact manager in that order and
 * registers the screens with CKavelovumoManager; Close takes them down in reverse. A change in the
 * folder reaches the index, whose signal runs ContactsChanged to refresh the people, the open
 * cards and the dial pad's contact name. Card actions work on the top of m_vecCards and put their
 * error text there. Without an open address book, adding and editing do nothing.
 */
#include "app/Shell/Calls/CDialTab.h"

#include <QVariantMap>

#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/QVLog.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/ui/CBundle.h"

namespace
{
// The contact index asks this from its rebuild thread too: the bundle's fixed URL types only,
// never the delegate, which the main thread replaces.
bool IsCallUriScheme(const QString& rstrUrl)
{
    return platform::ui::CBundle::UrlTypeOf(rstrUrl.toStdString()) == "CallUris";
}
}  // namespace

// Members are initialised in declaration order, so m_stHost has to be declared before m_pDialPad,
// whose environment is built from it.
CDialTab::CDialTab(SHost stHost, QObject* pParent)
    : QObject(pParent),
      m_stHost(std::move(stHost)),
      m_pDialPad(std::make_unique<CDialPadModel>(SDialPadEnvironment::Program(m_stHost.fnRegistrationState)))
{
    m_pDialPad->setAddContactHandler([this](const QString& rstrNumber) { AddContact(rstrNumber); });
    connect(&CKavelovumoManager::instance(), &CKavelovumoManager::modalScreenChanged, this,
            &CDialTab::traceShownChanged);
}

CDialTab::~CDialTab()
{
    // Takes the index out of the shared manager while the members are still alive.
    Close();
}

// Can be called again for another folder, since whatever was open is closed first.
void CDialTab::OpenAddressBook(const std::string& rstrFolder, bool bReadInBackground)
{
    Close();
    m_pAddressBook = std::make_unique<platform::CAddressBookFolder>(rstrFolder);
    // Watched before the first read: a card written in between still reaches the index.
    const bool bWatched = m_pAddressBook->Watch([this] {
        // The index does not exist yet when watching starts, so an early notice finds a null
        // pointer and is dropped; the index built next reads the folder itself.
        if (m_pContacts != nullptr)
        {
            m_pContacts->AddressBookChanged();
        }
    });
    if (!bWatched)
    {
        QVLog("[CDialTab(%p)::OpenAddressBook] %s cannot be watched", static_cast<void*>(this), rstrFolder.c_str());
    }
    m_pContacts = std::make_unique<CContactIndex>(*m_pAddressBook, &IsCallUriScheme,
                                                  bReadInBackground ? CContactIndex::EFirstBuild::eTHREAD
                                                                    : CContactIndex::EFirstBuild::eHERE);
    // Queued from the rebuild thread; direct after a write here.
    connect(m_pContacts.get(), &CContactIndex::indexChanged, this, &CDialTab::ContactsChanged);
    m_pAddContact = std::make_unique<CAddContactManager>(*this, *m_pContacts);
    m_people.SetPeople(m_pContacts->Cards());
    SScreens stScreens;
    stScreens.pDialPad = m_pDialPad.get();
    stScreens.pContacts = m_pContacts.get();
    // Registered once the index and the dial pad are both ready, because the manager may search
    // them from here on.
    CKavelovumoManager::instance().SetScreens(stScreens);
    emit addressBookChanged();
}

void CDialTab::ContactsChanged()
{
    // A queued indexChanged can still be delivered after Close() has dropped the index.
    if (m_pContacts == nullptr)
    {
        return;
    }
    m_people.SetPeople(m_pContacts->Cards());
    // The cards shown and the dial pad's contact name follow their people.
    for (SCardPage& rPage : m_vecCards)
    {
        SCardPage stNow;
        // Cards of unknown people have no record to read again, and a person no longer found keeps
        // the old page. The message is carried over because the new page replaces the whole entry.
        if (!rPage.bUnknownPerson && m_pAddContact->PersonPage(rPage.nRecordId, stNow))
        {
            stNow.strMessage = rPage.strMessage;
            rPage = std::move(stNow);
        }
    }
    emit cardsChanged();
    m_pDialPad->refreshContact();
    CKavelovumoManager::instance().contactsChanged();
    emit addressBookChanged();
}

// Shows the message on the top card, where an empty one clears an earlier error, and returns true
// for an empty message, which means success.
bool CDialTab::Told(const QString& rstrMessage)
{
    if (!m_vecCards.empty())
    {
        m_vecCards.back().strMessage = rstrMessage;
        emit cardsChanged();
    }
    return rstrMessage.isEmpty();
}

std::vector<SContact> CDialTab::searchContacts(const QString& rstrNumber)
{
    return CKavelovumoManager::instance().stripNumberAndSearchContactsWithNumber(rstrNumber, false);
}

// May be called with nothing open. The manager is reset only if it still holds this tab's index,
// so screens registered by someone else stay.
void CDialTab::Close()
{
    CKavelovumoManager& rManager = CKavelovumoManager::instance();
    if (m_pContacts != nullptr && rManager.Screens().pContacts == m_pContacts.get())
    {
        // Back to the stand-ins: nothing may search an index that is gone.
        rManager.Reset();
    }
    if (m_pAddressBook != nullptr)
    {
        m_pAddressBook->StopWatching();
    }
    m_vecCards.clear();
    m_people.SetPeople({});
    // Reverse order of creation: the add-contact manager was built on the index, and the index on
    // the address book folder.
    m_pAddContact.reset();
    m_pContacts.reset();
    m_pAddressBook.reset();
}

void CDialTab::AddContact(const QString& rstrNumber, const QString& rstrName)
{
    if (m_pAddContact == nullptr)
    {
        return;
    }
    // The tab is read before and after Contacts is shown. Coming from tab 3 the two differ and 3
    // is kept for leaveCard; starting on Contacts itself gives -1, no return.
    const int nFrom = m_stHost.fnSelectedTab ? m_stHost.fnSelectedTab() : -1;
    if (m_stHost.fnShowContacts)
    {
        m_stHost.fnShowContacts();
    }
    // With a card already open the earlier return tab is kept, so a second number added from
    // Contacts does not lose the way back.
    if (m_vecCards.empty())
    {
        m_nReturnTab = m_stHost.fnSelectedTab && m_stHost.fnSelectedTab() != nFrom ? nFrom : -1;
    }
    // The Contacts tab keeps its own screen and at most one card under the new one.
    while (m_vecCards.size() > 1)
    {
        popCard(false);
    }
    m_pAddContact->addContactFromNumber(rstrNumber, rstrName);
}

void CDialTab::callSelectedContact(int nRecordId, const contactcard::SCardValue& rstValue)
{
    QString strName;
    QString strPhoto;
    // The loop runs on after a match, so the uppermost card of that person gives the name and
    // photo; with none open both stay empty.
    for (const SCardPage& rPage : m_vecCards)
    {
        if (rPage.nRecordId == nRecordId)
        {
            strName = rPage.strName;
            strPhoto = rPage.strPhoto;
        }
    }
    CKavelovumoManager& rManager = CKavelovumoManager::instance();
    const bool bSipUri = rManager.delegate() != nullptr && rManager.delegate()->isSipUri(rstValue.strValue);
    rManager.dial(rstValue.strValue, strPhoto, strName, bSipUri);
}

void CDialTab::pushCard(const SCardPage& rstPage, bool)
{
    m_vecCards.push_back(rstPage);
    emit cardsChanged();
}

void CDialTab::popCard(bool)
{
    if (!m_vecCards.empty())
    {
        m_vecCards.pop_back();
        emit cardsChanged();
    }
}

void CDialTab::tapValue(int nValue)
{
    // A negative index is refused before the cast, which would turn -1 into a huge unsigned
    // number.
    if (m_pAddContact != nullptr && !m_vecCards.empty() && nValue >= 0)
    {
        // A copy: the dial may change the stack.
        const SCardPage stTop = m_vecCards.back();
        m_pAddContact->shouldPerformDefaultAction(stTop, static_cast<unsigned>(nValue));
    }
}

// Works on a card of an unknown person and returns true when no error text came back. The card is
// copied first, as the write can refresh or change the stack during the call.
bool CDialTab::createNewPerson(const QString& rstrGiven, const QString& rstrFamily)
{
    if (m_pAddContact == nullptr || m_vecCards.empty() || !m_vecCards.back().bUnknownPerson)
    {
        return false;
    }
    const SCardPage stTop = m_vecCards.back();
    const QString strMessage = m_pAddContact->createNewPerson(stTop, rstrGiven, rstrFamily);
    // The stack is tested again because the call may have emptied it. The names are stored before
    // Told() emits cardsChanged, so they reach QML together with the message.
    if (!strMessage.isEmpty() && !m_vecCards.empty())
    {
        // The names typed stay on the card for another try.
        m_vecCards.back().stNameFields = contactcard::SNameFields{rstrGiven, rstrFamily};
    }
    return Told(strMessage);
}

bool CDialTab::addToExistingPerson(int nRecordId)
{
    if (m_pAddContact == nullptr || m_vecCards.empty() || !m_vecCards.back().bUnknownPerson)
    {
        return false;
    }
    const SCardPage stTop = m_vecCards.back();
    return Told(m_pAddContact->addToExistingPerson(stTop, nRecordId));
}

// Saves the edits of a known person's card against the state it was loaded with. True means the
// card now follows its file, which includes the case where the file had changed elsewhere; other
// results leave the page as it was, with the message on it.
bool CDialTab::saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues)
{
    if (m_pAddContact == nullptr || m_vecCards.empty() || m_vecCards.back().bUnknownPerson)
    {
        return false;
    }
    const SCardPage stTop = m_vecCards.back();
    platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
    const QString strMessage =
        contactcard::Save(m_pContacts->Book(), stTop.stLoaded, rstrGiven, rstrFamily, rlstValues, &eResult);
    // Written or changed elsewhere: the card as its file has it now (a card gone stays as it was).
    SCardPage stNow;
    const bool bDone = eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED;
    if (bDone)
    {
        // The index is read again at once, so that PersonPage builds the page from the file's
        // present content.
        m_pContacts->ReadNow();
        if (m_pAddContact->PersonPage(stTop.nRecordId, stNow) && !m_vecCards.empty())
        {
            m_vecCards.back() = std::move(stNow);
        }
    }
    // Comes after the page is replaced, which would otherwise overwrite the message.
    Told(strMessage);
    return bDone;
}

bool CDialTab::TraceShown() const
{
    return CKavelovumoManager::instance().ModalScreen() == CKavelovumoManager::eMODAL_TRACE;
}

void CDialTab::dismissTrace()
{
    // Another modal screen may be up, and that one must not be closed from here.
    if (TraceShown())
    {
        CKavelovumoManager::instance().dismissModalView();
    }
}

// Going back from a card. Closing the last one also returns to the tab AddContact came from;
// popCard by itself does not switch tabs.
void CDialTab::leaveCard()
{
    popCard(false);
    if (m_vecCards.empty() && m_nReturnTab >= 0)
    {
        const int nTab = m_nReturnTab;
        // Cleared before the switch, so one added contact leads back once and a later card does
        // not jump to an old tab.
        m_nReturnTab = -1;
        if (m_stHost.fnSelectTab)
        {
            m_stHost.fnSelectTab(nTab);
        }
    }
}

// Builds a new list at each call, in stack order, so the last entry is the card on top.
QVariantList CDialTab::Cards() const
{
    QVariantList lstCards;
    for (const SCardPage& rPage : m_vecCards)
    {
        QVariantList lstValues;
        for (const contactcard::SCardValue& rValue : rPage.vecValues)
        {
            const bool bUrl = rValue.eKind == contactcard::EValue::eURL;
            lstValues.append(QVariantMap{{QStringLiteral("value"), rValue.strValue},
                                         {QStringLiteral("label"), rValue.strLabel},
                                         {QStringLiteral("sipUri"), bUrl},
                                         {QStringLiteral("url"), bUrl},
                                         {QStringLiteral("rawLabel"), rValue.strRawLabel},
                                         {QStringLiteral("original"), rValue.nOriginal}});
        }
        lstCards.append(QVariantMap{{QStringLiteral("name"), rPage.strName},
                                    {QStringLiteral("unknown"), rPage.bUnknownPerson},
                                    {QStringLiteral("recordId"), rPage.nRecordId},
                                    {QStringLiteral("photo"), rPage.strPhoto},
                                    {QStringLiteral("givenName"), rPage.stNameFields.strGiven},
                                    {QStringLiteral("familyName"), rPage.stNameFields.strFamily},
                                    {QStringLiteral("message"), rPage.strMessage},
                                    {QStringLiteral("values"), lstValues}});
    }
    return lstCards;
}
