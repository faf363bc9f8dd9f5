#include <unordered_map>
#include <unordered_set>

#include "platform/addressbook/IAddressBook.h"

namespace platform
{
std::vector<SAddressBookCard> IAddressBook::Snapshot() const
{
    const std::shared_ptr<const SAddressBookRead> pRead = Read(nullptr);
    return pRead ? pRead->vecCards : std::vector<SAddressBookCard>();
}

void IAddressBook::NoteUnreadCards(SAddressBookRead& rRead) const
{
    rRead.uUnreadCards = 0;
    for (const std::shared_ptr<const SAddressBookRead::SFile>& rpFile : rRead.vecFiles)
    {
        rRead.uUnreadCards += rpFile->uUnreadCards;
    }
    m_uUnreadCards.store(rRead.uUnreadCards);
}

EVCardWrite IAddressBook::AddValue(const SCardRef& rCard, const SCardEdit::SValue& rValue)
{
    return Rewrite(rCard, [&](std::string& rstrText, bool&) {
        return CVCardEditor::AddValue(rstrText, rCard.strUid, rCard.uHash, rValue);
    });
}

EVCardWrite IAddressBook::EditCard(const SCardRef& rCard, const SCardEdit& rEdit)
{
    return Rewrite(rCard, [&](std::string& rstrText, bool&) {
        return CVCardEditor::Edit(rstrText, rCard.strUid, rCard.uHash, rEdit);
    });
}

EVCardWrite IAddressBook::DeleteCard(const SCardRef& rCard)
{
    return Rewrite(rCard, [&](std::string& rstrText, bool& rbNoneLeft) {
        return CVCardEditor::Delete(rstrText, rCard.strUid, rCard.uHash, rbNoneLeft);
    });
}

SCardRef RefOf(const SAddressBookCard& rCard)
{
    return SCardRef{rCard.strFile, rCard.stCard.strUid, rCard.stCard.uHash};
}

int StableRecordId(const std::string& rstrKey)
{
    // FNV-1a: the same key gives the same identifier in every run.
    uint32_t uHash = 2166136261u;
    for (unsigned char c : rstrKey)
    {
        uHash = (uHash ^ c) * 16777619u;
    }
    return static_cast<int>(uHash & 0x7fffffffu);
}

void AssignRecordIds(std::vector<SAddressBookCard>& rvecCards)
{
    std::unordered_set<int> setTaken;
    std::unordered_map<std::string, unsigned> mapPlaces;
    for (SAddressBookCard& rCard : rvecCards)
    {
        // The file is part of the key: a UID copied into another file names another card. A card
        // without a UID is known by its place among its file's cards, which edits keep.
        const unsigned uPlace = mapPlaces[rCard.strFile]++;
        const std::string strKey =
            rCard.strFile + "\n" + (rCard.stCard.strUid.empty() ? "#" + std::to_string(uPlace) : rCard.stCard.strUid);
        int nId = StableRecordId(strKey);
        while (!setTaken.insert(nId).second)
        {
            nId = nId == 0x7fffffff ? 0 : nId + 1;
        }
        rCard.nRecordId = nId;
    }
}
}  // namespace platform
