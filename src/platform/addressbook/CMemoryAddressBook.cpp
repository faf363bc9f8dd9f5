/*
 * Keeps a list of entries, each a made-up file name with its vCard text, and parses that text anew
 * for every read instead of storing cards. One mutex guards the list, the serial and the fail
 * flag. Adding and rewriting build their result aside and touch the list as the last step, so a
 * refused change leaves the entries as they were.
 */
#include "platform/addressbook/CMemoryAddressBook.h"

#include <stdio.h>

#include <algorithm>

namespace platform
{
namespace
{
// Names in the order added, so that they sort as they were added.
std::string NameOf(unsigned uSerial)
{
    // Serial 12 gives "memory:00000012"; the leading zeros keep text order the same as number
    // order up to 99999999.
    char szName[32];
    snprintf(szName, sizeof(szName), "memory:%08u", uSerial);
    return szName;
}
}  // namespace

bool CMemoryAddressBook::Add(const std::string& rstrText)
{
    std::vector<SVCard> vecCards;
    // The parse is only a check: its cards are dropped and the text is kept as given.
    if (!CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards))
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecEntries.push_back(SEntry{NameOf(m_uNext++), rstrText});
    return true;
}

void CMemoryAddressBook::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_uNext runs on, so a name held from before the clear does not come to mean a later card.
    m_vecEntries.clear();
}

void CMemoryAddressBook::FailWrites(bool bFail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailWrites = bFail;
}

std::string CMemoryAddressBook::Text(const std::string& rstrFile) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SEntry& rEntry : m_vecEntries)
    {
        if (rEntry.strFile == rstrFile)
        {
            return rEntry.strText;
        }
    }
    return std::string();
}

std::shared_ptr<const SAddressBookRead> CMemoryAddressBook::Read(const SAddressBookRead*) const
{
    std::vector<SEntry> vecEntries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that parsing runs without the lock and the read shows the list at one moment.
        vecEntries = m_vecEntries;
    }
    auto pRead = std::make_shared<SAddressBookRead>();
    for (const SEntry& rEntry : vecEntries)
    {
        auto pFile = std::make_shared<SAddressBookRead::SFile>();
        pFile->strFile = rEntry.strFile;
        CVCardReader::Parse(rEntry.strText.data(), rEntry.strText.size(), pFile->vecCards, &pFile->uUnreadCards);
        for (const SVCard& rCard : pFile->vecCards)
        {
            pRead->vecCards.push_back(SAddressBookCard{-1, rEntry.strFile, rCard});
        }
        pRead->vecFiles.push_back(std::move(pFile));
    }
    AssignRecordIds(pRead->vecCards);
    NoteUnreadCards(*pRead);
    return pRead;
}

EVCardWrite CMemoryAddressBook::AddCard(const SNewCard& rCard, SCardRef* pAdded)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bFailWrites)
    {
        return EVCardWrite::eFAILED;
    }
    std::string strText;
    // With m_uNext at 3 the card gets "urn:uuid:memory-3" and its entry "memory:00000003"; a
    // failure before the entry is stored leaves the serial unused.
    const EVCardWrite eMade = CVCardEditor::NewCard(rCard, "urn:uuid:memory-" + std::to_string(m_uNext), strText);
    std::vector<SVCard> vecCards;
    if (eMade != EVCardWrite::eOK || !CVCardReader::Parse(strText.data(), strText.size(), vecCards))
    {
        return eMade != EVCardWrite::eOK ? eMade : EVCardWrite::eUNREADABLE;
    }
    m_vecEntries.push_back(SEntry{NameOf(m_uNext++), strText});
    if (pAdded != nullptr)
    {
        *pAdded = SCardRef{m_vecEntries.back().strFile, vecCards[0].strUid, vecCards[0].uHash};
    }
    return EVCardWrite::eOK;
}

EVCardWrite CMemoryAddressBook::Rewrite(const SCardRef& rCard, const FnChange& fnChange)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_vecEntries.begin(), m_vecEntries.end(),
                                 [&](const SEntry& r) { return r.strFile == rCard.strFile; });
    if (it == m_vecEntries.end())
    {
        return EVCardWrite::eCHANGED;
    }
    // fnChange works on a copy, so a refusal halfway leaves the stored text whole.
    std::string strText = it->strText;
    bool bNoneLeft = false;
    const EVCardWrite eChanged = fnChange(strText, bNoneLeft);
    // fnChange has run even when writes are set to fail, so its own refusal is reported ahead of
    // eFAILED.
    if (eChanged != EVCardWrite::eOK || m_bFailWrites)
    {
        return eChanged != EVCardWrite::eOK ? eChanged : EVCardWrite::eFAILED;
    }
    if (bNoneLeft)
    {
        m_vecEntries.erase(it);
    }
    else
    {
        it->strText.swap(strText);
    }
    return EVCardWrite::eOK;
}

}  // namespace platform
