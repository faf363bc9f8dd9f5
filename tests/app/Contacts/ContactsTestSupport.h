// The contacts tests' private folder of vCard files, and its files' texts.
#pragma once

#include <stdlib.h>

#include <QString>
#include <fstream>
#include <string>

#include "support/TextFileScan.h"

namespace contacts_test
{
class CTempFolder
{
public:
    CTempFolder()
    {
        char szTemplate[] = "/tmp/kv-contacts-XXXXXX";
        const char* psz = mkdtemp(szTemplate);
        m_strPath = psz != nullptr ? psz : "/tmp";
    }
    ~CTempFolder() { (void)!system(("rm -rf " + m_strPath).c_str()); }
    const std::string& Path() const { return m_strPath; }
    void Put(const std::string& rstrName, const std::string& rstrText) const
    {
        std::ofstream(m_strPath + "/" + rstrName, std::ios::binary | std::ios::trunc) << rstrText;
    }
    std::string Read(const std::string& rstrName) const { return test_support::ReadWholeFile(m_strPath + "/" + rstrName); }

private:
    std::string m_strPath;
};

// The call schemes the tests' index accepts.
inline bool IsSipScheme(const QString& rstrUrl)
{
    return rstrUrl.startsWith(QLatin1String("sip:")) || rstrUrl.startsWith(QLatin1String("sips:"));
}

inline std::string Fixture(const char* pszName)
{
    return test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/" + pszName);
}

inline std::string Replaced(std::string str, const std::string& rstrFrom, const std::string& rstrTo)
{
    const size_t uAt = str.find(rstrFrom);
    return uAt == std::string::npos ? "missing " + rstrFrom : str.replace(uAt, rstrFrom.size(), rstrTo);
}
}  // namespace contacts_test
