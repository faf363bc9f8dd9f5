// An address book held in memory, for tests: cards added as vCard text, each text standing for a
// file of its own, edited as the folder edits its files; writes can be made to fail.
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
    // While set, every write fails as on a full disk and changes nothing.
    void FailWrites(bool bFail);
    // The text standing for that file; empty when there is none.
    std::string Text(const std::string& rstrFile) const;

    std::shared_ptr<const SAddressBookRead> Read(const SAddressBookRead* pLast) const override;
    EVCardWrite AddCard(const SNewCard& rCard, SCardRef* pAdded) override;

private:
    struct SEntry
    {
        std::string strFile;
        std::string strText;
    };
    EVCardWrite Rewrite(const SCardRef& rCard, const FnChange& fnChange) override;

    mutable std::mutex m_mutex;
    std::vector<SEntry> m_vecEntries;
    unsigned m_uNext = 0;
    bool m_bFailWrites = false;
};
}  // namespace platform
