// Test support: tshark's reading of a pcap file, one row per packet with the asked fields split
// at tabs, and a private file name under /tmp for the pcap.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/CommandOutput.h"

namespace test_support
{
// A name no other process uses, removed with the object.
class CTempFileName
{
public:
    explicit CTempFileName(const char* pszSuffix)
    {
        char acPath[] = "/tmp/kv_test_XXXXXX";
        const int nFd = mkstemp(acPath);
        if (nFd >= 0)
        {
            close(nFd);
            m_strStem = acPath;
        }
        m_strPath = m_strStem + pszSuffix;
    }
    ~CTempFileName()
    {
        unlink(m_strPath.c_str());
        if (!m_strStem.empty())
        {
            unlink(m_strStem.c_str());
        }
    }
    CTempFileName(const CTempFileName&) = delete;
    CTempFileName& operator=(const CTempFileName&) = delete;

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strStem;
    std::string m_strPath;
};

// tshark -r pcap <strOptions> -T fields -e f1 -e f2 ...: per packet, the fields' texts (a field
// with several values keeps tshark's commas).
inline std::vector<std::vector<std::string>> TsharkFields(const std::string& rstrPcap, const std::string& rstrOptions,
                                                          const std::vector<std::string>& rvecFields)
{
    std::string strCommand = "tshark -n -r '" + rstrPcap + "' " + rstrOptions + " -T fields -E separator=/t";
    for (const std::string& rstrField : rvecFields)
    {
        strCommand += " -e " + rstrField;
    }
    const std::string strOut = CommandOutput(strCommand + " 2>/dev/null");
    std::vector<std::vector<std::string>> vecRows;
    size_t uStart = 0;
    while (uStart < strOut.size())
    {
        size_t uEnd = strOut.find('\n', uStart);
        if (uEnd == std::string::npos)
        {
            uEnd = strOut.size();
        }
        const std::string strLine = strOut.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        std::vector<std::string> vecRow;
        size_t uField = 0;
        for (;;)
        {
            const size_t uTab = strLine.find('\t', uField);
            vecRow.push_back(strLine.substr(uField, uTab == std::string::npos ? std::string::npos : uTab - uField));
            if (uTab == std::string::npos)
            {
                break;
            }
            uField = uTab + 1;
        }
        vecRows.push_back(vecRow);
    }
    return vecRows;
}
}  // namespace test_support
