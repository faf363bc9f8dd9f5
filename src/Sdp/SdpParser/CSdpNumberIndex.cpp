/*
 * Maps numbers to the first position noted for them: numbers from 0 to below nTABLE_SIZE use an
 * array, others a map, and -1 means not found.
 */
#include "Sdp/SdpParser/CSdpNumberIndex.h"

void CSdpNumberIndex::Note(long long nNumber, unsigned uPosition)
{
    if (nNumber >= 0 && nNumber < nTABLE_SIZE)
    {
        // Slots are set up at the first small number, so Find must check m_bTable before reading
        // one.
        if (!m_bTable)
        {
            for (int& rnSlot : m_anTable)
            {
                rnSlot = -1;
            }
            m_bTable = true;
        }
        int& rnSlot = m_anTable[nNumber];
        rnSlot = rnSlot < 0 ? static_cast<int>(uPosition) : rnSlot;
        return;
    }
    m_mapOthers.emplace(nNumber, uPosition);
}

int CSdpNumberIndex::Find(long long nNumber) const
{
    if (nNumber >= 0 && nNumber < nTABLE_SIZE)
    {
        return m_bTable ? m_anTable[nNumber] : -1;
    }
    const auto it = m_mapOthers.find(nNumber);
    return it != m_mapOthers.end() ? static_cast<int>(it->second) : -1;
}
