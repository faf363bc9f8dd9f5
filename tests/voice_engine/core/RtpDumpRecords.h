// The records of an rtpdump file as the tests read them back, and a private folder for dump
// files.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ve_test
{
struct SDumpRecord
{
    bool bRtcp;
    uint32_t uOffsetMs;
    std::vector<unsigned char> vecPacket;
};

// The records after the 30-byte start, or none with bClean false when a record runs past the
// end or its lengths disagree.
inline std::vector<SDumpRecord> ReadDumpRecords(const std::string& rstrPath, bool& bClean)
{
    std::ifstream file(rstrPath, std::ios::binary);
    const std::vector<unsigned char> vec((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<SDumpRecord> vecRecords;
    bClean = vec.size() >= 30;
    size_t u = 30;
    while (bClean && u < vec.size())
    {
        if (u + 8 > vec.size())
        {
            bClean = false;
            break;
        }
        const size_t uLength = static_cast<size_t>(vec[u] << 8 | vec[u + 1]);
        const size_t uPacketLength = static_cast<size_t>(vec[u + 2] << 8 | vec[u + 3]);
        if (uLength < 8 || u + uLength > vec.size() || (uPacketLength != 0 && uPacketLength != uLength - 8))
        {
            bClean = false;
            break;
        }
        const uint32_t uOffset =
            static_cast<uint32_t>(vec[u + 4]) << 24 | vec[u + 5] << 16 | vec[u + 6] << 8 | vec[u + 7];
        vecRecords.push_back({uPacketLength == 0, uOffset,
                              std::vector<unsigned char>(vec.begin() + static_cast<long>(u + 8),
                                                         vec.begin() + static_cast<long>(u + uLength))});
        u += uLength;
    }
    return bClean ? vecRecords : std::vector<SDumpRecord>();
}

// The packets of one kind, in the order recorded.
inline std::vector<std::vector<unsigned char>> DumpedPackets(const std::vector<SDumpRecord>& rvecRecords, bool bRtcp)
{
    std::vector<std::vector<unsigned char>> vecPackets;
    for (const SDumpRecord& rRecord : rvecRecords)
    {
        if (rRecord.bRtcp == bRtcp)
        {
            vecPackets.push_back(rRecord.vecPacket);
        }
    }
    return vecPackets;
}

// A folder of its own under /tmp, removed with its files.
class CDumpFolder
{
public:
    CDumpFolder()
    {
        char szDir[] = "/tmp/ve_calldump_XXXXXX";
        if (mkdtemp(szDir) != nullptr)
        {
            m_strDir = szDir;
        }
    }
    ~CDumpFolder()
    {
        if (!m_strDir.empty())
        {
            const std::string strCommand = "rm -rf '" + m_strDir + "'";
            if (system(strCommand.c_str()) != 0)
            {
                m_strDir.clear();
            }
        }
    }
    CDumpFolder(const CDumpFolder&) = delete;
    CDumpFolder& operator=(const CDumpFolder&) = delete;

    std::string Path(const char* pszName) const { return m_strDir + "/" + pszName; }

private:
    std::string m_strDir;
};
}  // namespace ve_test
