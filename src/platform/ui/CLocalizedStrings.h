// The localised texts of the interface: a table of "Key" = "Text"; lines (// comments, \" \\ \n
// escapes), read from the bundle's "Localizable.strings" of the development region. A key the
// table lacks answers the key itself.
#pragma once

#include <map>
#include <string>

namespace platform
{
namespace ui
{
class CLocalizedStrings
{
public:
    static CLocalizedStrings& Main();

    // Replaces the table by the one parsed from the text; the number of entries. Lines that do
    // not parse are skipped.
    unsigned Load(const char* pcText, size_t uSize);
    // Loads the bundle's table once.
    void LoadBundleTable();
    std::string Get(const std::string& rstrKey) const;
    bool Has(const std::string& rstrKey) const;
    unsigned Count() const { return static_cast<unsigned>(m_mapTexts.size()); }

private:
    std::map<std::string, std::string> m_mapTexts;
    bool m_bBundleLoaded = false;
};

// Marks a key kept in a table of the code, so that scripts/check-strings finds it.
#define KV_TEXT_KEY(pszKey) pszKey

// The text of the key in the main table.
std::string LocalizedString(const char* pszKey);
}  // namespace ui
}  // namespace platform
