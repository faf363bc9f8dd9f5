/*
 * Builds a lookup from normalised numbers and SIP addresses to contacts, and rebuilds it in the
 * background when the address book changes. Each build makes a complete new index that replaces
 * the shared one under the mutex; readers take a shared pointer to the current index and work on
 * it without the lock. Changes go from AddressBookChanged through a delayed StartRebuild to
 * RebuildLoop, while ReadNow builds on the calling thread. Generation numbers settle which of two
 * overlapping builds stays.
 */
#include "app/Contacts/CContactIndex.h"

#include <QUrl>

#include "platform/ui/CRunLoop.h"

namespace
{
// One shared string for every equal text of one build. A copy, not a reference into the cache:
// the cache moves its strings as it grows.
QString Cached(QHash<QString, QString>& rCache, const QString& rstr)
{
    auto it = rCache.find(rstr);
    if (it == rCache.end())
    {
        it = rCache.insert(rstr, rstr);
    }
    return it.value();
}

// The scheme of an address ("sip" of "sip:a@b"), empty when it has none.
QString SchemeOf(const QString& rstr)
{
    const qsizetype nColon = rstr.indexOf(QLatin1Char(':'));
    // A scheme needs at least one character and starts with a letter, so "12:30" has none.
    if (nColon <= 0 || !rstr.at(0).isLetter())
    {
        return QString();
    }
    for (qsizetype i = 0; i < nColon; ++i)
    {
        const QChar c = rstr.at(i);
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('-') &&
            c != QLatin1Char('.'))
        {
            return QString();
        }
    }
    return rstr.left(nColon);
}
}  // namespace

CContactIndex::CContactIndex(platform::IAddressBook& rAddressBook, std::function<bool(const QString&)> fnIsSipScheme,
                             EFirstBuild eFirst)
    : m_rAddressBook(rAddressBook), m_fnIsSipScheme(std::move(fnIsSipScheme))
{
    // With eHERE the index is in place when the constructor returns, and no signal is sent.
    // Otherwise searches find nothing until the thread's first build is swapped in.
    if (eFirst == EFirstBuild::eHERE)
    {
        SwapIn(Build(false));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the thread starts, so that a change arriving meanwhile only marks the
        // contacts modified and schedules no second thread.
        m_bRefreshThreadRunning = true;
    }
    m_rebuildThread = std::thread(&CContactIndex::RebuildLoop, this);
}

CContactIndex::~CContactIndex()
{
    // The order matters: first no delayed StartRebuild may fire on a dead object, then the loop is
    // told to stop, then it is joined. The join is outside the lock because the loop needs the
    // mutex to finish.
    platform::ui::CRunLoop::Main().CancelAllPerforms(this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;  // a running pass stops at its next card
    }
    JoinRebuild();
}

// Gives the form under which numbers are stored and searched: "+1 (555) 010-2000" becomes
// "15550102000". A text with a letter or "@" is taken as an address and kept whole, apart from
// plus signs at either end.
QString CContactIndex::getPhoneNumberKey(const QString& rstrText)
{
    if (rstrText.isNull())
    {
        return QString();
    }
    QString strKey;
    bool bUri = rstrText.contains(QLatin1Char('@'));
    for (QChar c : rstrText)
    {
        bUri = bUri || c.isLetter();
    }
    if (bUri)
    {
        strKey = rstrText;
    }
    else
    {
        strKey.reserve(rstrText.size());
        for (QChar c : rstrText)
        {
            if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('#') || c == QLatin1Char('*') ||
                c == QLatin1Char('+'))
            {
                strKey += c;
            }
        }
    }
    qsizetype nStart = 0;
    qsizetype nEnd = strKey.size();
    while (nStart < nEnd && strKey.at(nStart) == QLatin1Char('+'))
    {
        ++nStart;
    }
    while (nEnd > nStart && strKey.at(nEnd - 1) == QLatin1Char('+'))
    {
        --nEnd;
    }
    return strKey.mid(nStart, nEnd - nStart);
}

QString CContactIndex::UrlKey(const QString& rstrUrl, const std::string& rstrLabel) const
{
    const QString strScheme = SchemeOf(rstrUrl);
    if (strScheme.isEmpty())
    {
        // A SIP address stored without its scheme.
        return rstrLabel == platform::CVCardReader::pszSIP_LABEL && rstrUrl.contains(QLatin1Char('@')) ? rstrUrl
                                                                                                       : QString();
    }
    if (!m_fnIsSipScheme || !m_fnIsSipScheme(rstrUrl))
    {
        return QString();
    }
    return QUrl::fromPercentEncoding(rstrUrl.mid(strScheme.size() + 1).toUtf8());
}

// Has to end in the same form as UrlKey and getPhoneNumberKey, or exact lookups miss. An address
// with a scheme the predicate refuses is kept with its scheme.
QString CContactIndex::QueryKey(const QString& rstrQuery) const
{
    const QString strKey = getPhoneNumberKey(rstrQuery);
    const QString strScheme = SchemeOf(strKey);
    if (strScheme.isEmpty())
    {
        return strKey;
    }
    if (m_fnIsSipScheme && m_fnIsSipScheme(strKey))
    {
        return QUrl::fromPercentEncoding(strKey.mid(strScheme.size() + 1).toUtf8());
    }
    return strKey;
}

// The lock covers just the pointer copy; the caller's shared pointer keeps that index alive after
// a newer one is swapped in.
std::shared_ptr<const CContactIndex::SIndex> CContactIndex::CurrentIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pIndex;
}

// Returns null when the book gives no read or, with bAbandonOnChange, when a change or the
// destructor makes the result useless. The index in place is not touched here; that is left to
// SwapIn.
std::shared_ptr<const CContactIndex::SIndex> CContactIndex::Build(bool bAbandonOnChange)
{
    auto pIndex = std::make_shared<SIndex>();
    std::shared_ptr<const platform::SAddressBookRead> pLast;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The number is taken before the read starts, so a higher one means a later start. SwapIn
        // relies on this.
        pIndex->uGeneration = ++m_uNextGeneration;
        pLast = m_pIndex ? m_pIndex->pRead : nullptr;
    }
    // The previous read is handed along; pLast keeps it alive during the call even if another
    // build replaces the index.
    pIndex->pRead = m_rAddressBook.Read(pLast.get());
    if (!pIndex->pRead)
    {
        return nullptr;
    }
    QHash<QString, QString> cache;
    const std::vector<platform::SAddressBookCard>& rvecCards = pIndex->pRead->vecCards;
    for (size_t uCard = 0; uCard < rvecCards.size(); ++uCard)
    {
        const platform::SAddressBookCard& rCard = rvecCards[uCard];
        if (bAbandonOnChange)
        {
            // Locked anew for each card, so readers and change notices are not held up for the
            // length of the build.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bContactsModified || m_bStopping)
            {
                return nullptr;
            }
        }
        // The position is valid for this read's vecCards only, which is why the index keeps pRead
        // beside it. Nameless cards are entered here too: Card finds them, although searches do
        // not.
        pIndex->hashCards.insert(rCard.nRecordId, uCard);
        if (rCard.stCard.strName.empty())
        {
            continue;
        }
        const QString strName = Cached(cache, QString::fromStdString(rCard.stCard.strName));
        // Runs on from phones to URLs and also counts values without a key, so it is the value's
        // position in the card: after two phones the first URL has 2.
        int nValueId = 0;
        auto fnAdd = [&](const QString& rstrKey, const platform::SVCardValue& rValue, bool bSipUri) {
            if (rstrKey.isEmpty())
            {
                return;
            }
            SContact stContact;
            stContact.strName = strName;
            stContact.strLabel = Cached(cache, LocalizedLabel(rValue.strLabel, bSipUri ? "URL" : "phone"));
            stContact.strNumberOrUri = Cached(cache, rstrKey);
            stContact.nRecordId = rCard.nRecordId;
            stContact.nValueId = nValueId;
            stContact.bIsSipUri = bSipUri;
            stContact.pPhoto = rCard.stCard.pPhoto;
            auto it = pIndex->hashContacts.find(stContact.strNumberOrUri);
            if (it == pIndex->hashContacts.end())
            {
                // Added just when the key is new, which keeps vecKeys free of duplicates and in
                // step with hashContacts. The partial search depends on both.
                pIndex->vecKeys.push_back(stContact.strNumberOrUri);
                it = pIndex->hashContacts.insert(stContact.strNumberOrUri, {});
            }
            it->push_back(std::move(stContact));
        };
        for (const platform::SVCardValue& rPhone : rCard.stCard.vecPhones)
        {
            fnAdd(getPhoneNumberKey(QString::fromStdString(rPhone.strValue)), rPhone, false);
            ++nValueId;
        }
        for (const platform::SVCardValue& rUrl : rCard.stCard.vecUrls)
        {
            fnAdd(UrlKey(QString::fromStdString(rUrl.strValue), rUrl.strLabel), rUrl, true);
            ++nValueId;
        }
    }
    ++m_uBuilds;
    return pIndex;
}

size_t CContactIndex::CardsInFile(const std::string& rstrFile) const
{
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    if (!pIndex || !pIndex->pRead)
    {
        return 0;
    }
    // Unread cards count as well: a file with three cards read and one unread gives 4. The count
    // over vecCards below serves a file that has no entry here, and sees read cards only.
    for (const std::shared_ptr<const platform::SAddressBookRead::SFile>& rpFile : pIndex->pRead->vecFiles)
    {
        if (rpFile && rpFile->strFile == rstrFile)
        {
            return rpFile->vecCards.size() + rpFile->uUnreadCards;
        }
    }
    size_t uCards = 0;
    for (const platform::SAddressBookCard& rCard : pIndex->pRead->vecCards)
    {
        uCards += rCard.strFile == rstrFile ? 1 : 0;
    }
    return uCards;
}

size_t CContactIndex::UnreadCards() const
{
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    return pIndex && pIndex->pRead ? pIndex->pRead->uUnreadCards : 0;
}

std::vector<std::string> CContactIndex::UnreadFiles() const
{
    std::vector<std::string> vecFiles;
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    if (pIndex && pIndex->pRead)
    {
        for (const std::shared_ptr<const platform::SAddressBookRead::SFile>& rpFile : pIndex->pRead->vecFiles)
        {
            if (rpFile && rpFile->uUnreadCards != 0)
            {
                vecFiles.push_back(rpFile->strFile);
            }
        }
    }
    return vecFiles;
}

// True when the index was put in place, which tells the caller to send indexChanged. A null build
// leaves the old index standing.
bool CContactIndex::SwapIn(std::shared_ptr<const SIndex> pIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A read that started before the one in place is older than it.
    if (!pIndex || (m_pIndex && m_pIndex->uGeneration > pIndex->uGeneration))
    {
        return false;
    }
    m_pIndex = std::move(pIndex);
    return true;
}

// When this returns after a successful swap, searches on this thread already see the new contacts.
// If a build that started later is in place, its index stays and no signal is sent from here.
void CContactIndex::ReadNow()
{
    if (SwapIn(Build(false)))
    {
        emit indexChanged();
    }
}

std::vector<platform::SAddressBookCard> CContactIndex::Cards() const
{
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    return pIndex ? pIndex->pRead->vecCards : std::vector<platform::SAddressBookCard>();
}

// Copies the card out, so it stays valid after the index is replaced. rCard is left alone when the
// record is unknown.
bool CContactIndex::Card(int nRecordId, platform::SAddressBookCard& rCard) const
{
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    const auto it = pIndex ? pIndex->hashCards.constFind(nRecordId) : QHash<int, size_t>::const_iterator();
    // The null test comes first, so the default iterator is not compared.
    if (!pIndex || it == pIndex->hashCards.constEnd())
    {
        return false;
    }
    rCard = pIndex->pRead->vecCards[*it];
    return true;
}

// An exact match ends the search, even when bPartial is set. Otherwise "555" finds the key
// "15550102000", and a contact with two matching keys appears twice.
std::vector<SContact> CContactIndex::searchWithNumberOrUri(const QString& rstrQuery, bool bPartial)
{
    const std::shared_ptr<const SIndex> pIndex = CurrentIndex();
    if (!pIndex)
    {
        return {};
    }
    const QString strKey = QueryKey(rstrQuery);
    const auto it = pIndex->hashContacts.constFind(strKey);
    if (it != pIndex->hashContacts.constEnd())
    {
        return *it;
    }
    std::vector<SContact> vecFound;
    // An empty key is contained in every key and would return the whole address book.
    if (!bPartial || strKey.isEmpty())
    {
        return vecFound;
    }
    // Walks vecKeys and not the hash, so results come in the order the keys were first met in the
    // book.
    for (const QString& rstrIndexKey : pIndex->vecKeys)
    {
        if (rstrIndexKey.contains(strKey))
        {
            const std::vector<SContact>& rvec = *pIndex->hashContacts.constFind(rstrIndexKey);
            vecFound.insert(vecFound.end(), rvec.begin(), rvec.end());
        }
    }
    return vecFound;
}

// Gives a null image for an unknown record, a card without a photo, or bytes Qt cannot decode.
QImage CContactIndex::photo(int nRecordId) const
{
    platform::SAddressBookCard stCard;
    if (!Card(nRecordId, stCard) || !stCard.stCard.pPhoto)
    {
        return QImage();
    }
    const std::vector<uint8_t>& rvecBytes = *stCard.stCard.pPhoto;
    return QImage::fromData(rvecBytes.data(), static_cast<int>(rvecBytes.size()));
}

// Gathers a burst of changes into one rebuild: each new change cancels the waiting start and
// begins the delay again. While the loop runs, setting the flag is enough, since the loop checks
// it before leaving.
void CContactIndex::AddressBookChanged()
{
    bool bStart = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bContactsModified)
        {
            platform::ui::CRunLoop::Main().CancelPerforms(&StartRebuild, this, nullptr);
        }
        m_bContactsModified = true;
        bStart = !m_bRefreshThreadRunning;
    }
    if (bStart)
    {
        platform::ui::CRunLoop::Main().PerformAfterDelay(&StartRebuild, this, nullptr, dREBUILD_DELAY_S);
    }
}

bool CContactIndex::contactsRefreshThreadRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRefreshThreadRunning;
}

// A thread that has finished still counts as joinable until joined, and assigning over a joinable
// std::thread ends the program.
void CContactIndex::JoinRebuild()
{
    if (m_rebuildThread.joinable())
    {
        m_rebuildThread.join();
    }
}

void CContactIndex::StartRebuild(void* pTarget, void*)
{
    CContactIndex* pSelf = static_cast<CContactIndex*>(pTarget);
    {
        std::lock_guard<std::mutex> lock(pSelf->m_mutex);
        if (pSelf->m_bRefreshThreadRunning)
        {
            return;
        }
        pSelf->m_bRefreshThreadRunning = true;
    }
    // The previous thread has ended (its flag was cleared as it left).
    pSelf->JoinRebuild();
    pSelf->m_rebuildThread = std::thread(&CContactIndex::RebuildLoop, pSelf);
}

// Repeats until a pass ends with no change pending, or the object is stopping. A failed read with
// no new change also ends it, and the old index stays in use.
void CContactIndex::RebuildLoop()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared before the read, so that a change during the build sets it again and is not
            // lost.
            m_bContactsModified = false;
        }
        std::shared_ptr<const SIndex> pIndex = Build(true);
        bool bSwapped = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A change made since the last card was checked makes this index stale, so it is
            // dropped and another pass follows. One that slips in after this test is caught by the
            // check at the end of the pass.
            if (!pIndex || m_bContactsModified)
            {
                pIndex.reset();
            }
        }
        if (pIndex)
        {
            bSwapped = SwapIn(std::move(pIndex));
        }
        if (bSwapped)
        {
            // Queued to the receivers' (main) thread.
            emit indexChanged();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked and cleared together: a change after this finds no thread and schedules one.
        if (!m_bContactsModified || m_bStopping)
        {
            m_bRefreshThreadRunning = false;
            return;
        }
    }
}
