// An address book held in memory, for tests: cards added as vCard text.
#pragma once

#include <mutex>

#include "platform/addressbook/IAddressBook.h"

namespace platform
{
class CMemoryAddressBook : public IAddressBook
{
public:
    // False (and nothing added) when the text does not read.
    bool Add(const std::string& rstrText);
    void Clear();
    std::vector<SAddressBookCard> Snapshot() const override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vecTexts;
};
}  // namespace platform
