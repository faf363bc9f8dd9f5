// The address book as the contacts read and write it: every card with a record identifier that
// stays the same across reads, and the writes, each of which applies only to a card exactly as it
// was read.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/addressbook/CVCardEditor.h"
#include "platform/addressbook/CVCardReader.h"

namespace platform
{
struct SAddressBookCard
{
    int nRecordId = -1;
    // The file that holds the card; a name of the book's own for cards kept in memory.
    std::string strFile;
    SVCard stCard;
};

// The card an edit, a delete or an added value is for, as it was read.
struct SCardRef
{
    std::string strFile;
    std::string strUid;
    uint64_t uHash = 0;
};
SCardRef RefOf(const SAddressBookCard& rCard);

// One read of the book. The next read takes the files unchanged since from it rather than reading
// them again.
struct SAddressBookRead
{
    struct SFile
    {
        std::string strFile;
        // What tells a file changed: device, inode, size, modification and change times (ns).
        uint64_t auStamp[5] = {};
        // The cards that read; a broken card is left out.
        std::vector<SVCard> vecCards;
        // Cards of the file that could not be read (a file that cannot be read at all counts one).
        size_t uUnreadCards = 0;
    };
    std::vector<std::shared_ptr<const SFile>> vecFiles;
    // Over every file.
    size_t uUnreadCards = 0;
    // Every card of every file, in file order, with its record identifier.
    std::vector<SAddressBookCard> vecCards;
};

class IAddressBook
{
public:
    virtual ~IAddressBook() = default;
    // A read of every card, in a stable order, reading again only what changed since pLast (null:
    // everything). Any thread; each call reads on its own.
    virtual std::shared_ptr<const SAddressBookRead> Read(const SAddressBookRead* pLast) const = 0;
    std::vector<SAddressBookCard> Snapshot() const;
    // The cards the latest read could not read. Any thread.
    size_t UnreadCards() const { return m_uUnreadCards.load(); }

    // A new card; its place in pAdded. Any thread.
    virtual EVCardWrite AddCard(const SNewCard& rCard, SCardRef* pAdded) = 0;
    // Each applies only to the card as rCard was read: when it changed since, nothing is written
    // (eCHANGED). On any failure the card and its file are as they were. Any thread.
    EVCardWrite AddValue(const SCardRef& rCard, const SCardEdit::SValue& rValue);
    EVCardWrite EditCard(const SCardRef& rCard, const SCardEdit& rEdit);
    EVCardWrite DeleteCard(const SCardRef& rCard);

protected:
    // Changes the whole text holding the card (a CVCardEditor function); rbNoneLeft: no card is
    // left in it.
    using FnChange = std::function<EVCardWrite(std::string& rstrText, bool& rbNoneLeft)>;
    // The text of the card's file changed by fnChange and kept when it gives eOK: written, or
    // removed when no card is left.
    virtual EVCardWrite Rewrite(const SCardRef& rCard, const FnChange& fnChange) = 0;
    // Every Read ends with this: the read's count of unread cards, summed from its files.
    void NoteUnreadCards(SAddressBookRead& rRead) const;

private:
    mutable std::atomic<size_t> m_uUnreadCards{0};
};

// A record identifier from where the card is kept and its UID (its place in the file without
// one); never negative.
int StableRecordId(const std::string& rstrKey);
// Gives each card its identifier, moving on past identifiers already taken in the list, so that
// no two cards share one: two files holding the same UID give two.
void AssignRecordIds(std::vector<SAddressBookCard>& rvecCards);
}  // namespace platform
