#include "platform/addressbook/CMemoryAddressBook.h"

namespace platform
{
bool CMemoryAddressBook::Add(const std::string& rstrText)
{
    std::vector<SVCard> vecCards;
    if (!CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards))
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecTexts.push_back(rstrText);
    return true;
}

void CMemoryAddressBook::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecTexts.clear();
}

std::vector<SAddressBookCard> CMemoryAddressBook::Snapshot() const
{
    std::vector<std::string> vecTexts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        vecTexts = m_vecTexts;
    }
    std::vector<SAddressBookCard> vecCards;
    for (size_t i = 0; i < vecTexts.size(); ++i)
    {
        std::vector<SVCard> vecRead;
        CVCardReader::Parse(vecTexts[i].data(), vecTexts[i].size(), vecRead);
        for (SVCard& rCard : vecRead)
        {
            SAddressBookCard stCard;
            stCard.strFile = "memory:" + std::to_string(i);
            stCard.stCard = std::move(rCard);
            vecCards.push_back(std::move(stCard));
        }
    }
    AssignRecordIds(vecCards);
    return vecCards;
}
}  // namespace platform
