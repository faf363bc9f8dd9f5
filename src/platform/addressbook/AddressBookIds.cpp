/*
 * Gives each card a non-negative identifier hashed from its UID, or from its file and offset when
 * it has none, and resolves clashes in list order.
 */
#include <unordered_set>

#include "platform/addressbook/IAddressBook.h"

namespace platform
{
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
    for (SAddressBookCard& rCard : rvecCards)
    {
        std::string strKey = rCard.stCard.strUid;
        if (strKey.empty())
        {
            strKey = rCard.strFile + "#" + std::to_string(rCard.stCard.uBegin);
        }
        int nId = StableRecordId(strKey);
        while (!setTaken.insert(nId).second)
        {
            // A taken identifier moves up by one and wraps from 0x7fffffff to 0, so the outcome of
            // a clash depends on the order of the cards.
            nId = nId == 0x7fffffff ? 0 : nId + 1;
        }
        rCard.nRecordId = nId;
    }
}
}  // namespace platform
