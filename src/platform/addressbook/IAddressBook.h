// The address book as the contact index reads it: every card with a record identifier that stays
// the same across reads and restarts.
#pragma once

#include <string>
#include <vector>

#include "platform/addressbook/CVCardReader.h"

namespace platform
{
struct SAddressBookCard
{
    int nRecordId = -1;
    // The file that holds the card; empty for cards kept in memory.
    std::string strFile;
    SVCard stCard;
};

class IAddressBook
{
public:
    virtual ~IAddressBook() = default;
    // A fresh read of every card, in a stable order. Any thread; each call reads on its own.
    virtual std::vector<SAddressBookCard> Snapshot() const = 0;
};

// A record identifier from the card's UID, else from where it is kept; never negative.
int StableRecordId(const std::string& rstrKey);
// Gives each card its identifier, moving on past identifiers already taken in the list.
void AssignRecordIds(std::vector<SAddressBookCard>& rvecCards);
}  // namespace platform
