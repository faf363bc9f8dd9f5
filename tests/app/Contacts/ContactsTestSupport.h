// The contacts tests' private folder of vCard files, and its files' texts.
#pragma once

#include <QString>
#include <fstream>
#include <string>

#include "app/Shell/ShellTestSupport.h"
#include "support/TextFileScan.h"

namespace contacts_test
{
// A private folder with its files written and read whole.
class CTempFolder : public shell_test::CTempFolder
{
public:
    void Put(const std::string& rstrName, const std::string& rstrText) const
    {
        std::ofstream(Path() + "/" + rstrName, std::ios::binary | std::ios::trunc) << rstrText;
    }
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
