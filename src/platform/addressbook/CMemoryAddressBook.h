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
    EVCardWrite AddValue(const SCardRef& rCard, const SCardEdit::SValue& rValue) override;
    EVCardWrite EditCard(const SCardRef& rCard, const SCardEdit& rEdit) override;
    EVCardWrite DeleteCard(const SCardRef& rCard) override;

private:
    struct SEntry
    {
        std::string strFile;
        std::string strText;
    };
    template <class F>
    EVCardWrite Rewrite(const SCardRef& rCard, F fnChange);

    mutable std::mutex m_mutex;
    std::vector<SEntry> m_vecEntries;
    unsigned m_uNext = 0;
    bool m_bFailWrites = false;
};
}  // namespace platform
