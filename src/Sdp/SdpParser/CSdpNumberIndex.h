// The first position noted for each number (a payload type, a media format): a table for the
// numbers an rtpmap can carry, a hash for the others.
#pragma once

#include <unordered_map>

class CSdpNumberIndex
{
public:
    CSdpNumberIndex() : m_bTable(false) {}

    // Keeps the position noted first for a number.
    void Note(long long nNumber, unsigned uPosition);
    // The first position noted for the number, or -1.
    int Find(long long nNumber) const;

private:
    static constexpr long long nTABLE_SIZE = 128;

    bool m_bTable;  // the table is filled on the first number noted
    int m_anTable[nTABLE_SIZE];
    std::unordered_map<long long, unsigned> m_mapOthers;
};
