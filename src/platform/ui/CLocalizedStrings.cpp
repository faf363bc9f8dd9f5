/*
 * Parses one quoted key and text per line into a map and looks texts up by key. LocalizedString
 * loads the bundle's table on its first call and then asks Get. Load gives ReadQuoted one line at
 * a time, so a broken line cannot swallow the next.
 */
#include "platform/ui/CLocalizedStrings.h"

#include <QFile>

#include "platform/ui/CBundle.h"

namespace platform
{
namespace ui
{
namespace
{
// A quoted text from pc (at its opening quote) to its closing quote; pc ends after it. False
// when the line ends first.
bool ReadQuoted(const char*& rpc, const char* pcEnd, std::string& rstrOut)
{
    if (rpc >= pcEnd || *rpc != '"')
    {
        return false;
    }
    ++rpc;
    rstrOut.clear();
    while (rpc < pcEnd && *rpc != '"' && *rpc != '\n')
    {
        char c = *rpc++;
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // text; only n changes, into a line break.
        if (c == '\\' && rpc < pcEnd && *rpc != '\n')
        {
            c = *rpc++;
            c = c == 'n' ? '\n' : c;
        }
        rstrOut.push_back(c);
    }
    if (rpc >= pcEnd || *rpc != '"')
    {
        return false;
    }
    ++rpc;
    return true;
}

void SkipBlanks(const char*& rpc, const char* pcEnd)
{
    while (rpc < pcEnd && (*rpc == ' ' || *rpc == '\t' || *rpc == '\r'))
    {
        ++rpc;
    }
}
}  // namespace

CLocalizedStrings& CLocalizedStrings::Main()
{
    static CLocalizedStrings s_table;
    return s_table;
}

unsigned CLocalizedStrings::Load(const char* pcText, size_t uSize)
{
    // Emptied first, so a null text leaves no entries and returns 0.
    m_mapTexts.clear();
    const char* pc = pcText;
    const char* const pcEnd = pcText != nullptr ? pcText + uSize : nullptr;
    while (pc != nullptr && pc < pcEnd)
    {
        const char* pcLineEnd = pc;
        while (pcLineEnd < pcEnd && *pcLineEnd != '\n')
        {
            ++pcLineEnd;
        }
        std::string strKey;
        std::string strText;
        SkipBlanks(pc, pcLineEnd);
        if (ReadQuoted(pc, pcLineEnd, strKey))
        {
            SkipBlanks(pc, pcLineEnd);
            if (pc < pcLineEnd && *pc == '=')
            {
                ++pc;
                SkipBlanks(pc, pcLineEnd);
                if (ReadQuoted(pc, pcLineEnd, strText))
                {
                    // The later of two equal keys wins. What follows the closing quote, the
                    // semicolon included, is not looked at.
                    m_mapTexts[strKey] = strText;
                }
            }
        }
        pc = pcLineEnd < pcEnd ? pcLineEnd + 1 : pcEnd;
    }
    return Count();
}

void CLocalizedStrings::LoadBundleTable()
{
    if (m_bBundleLoaded)
    {
        return;
    }
    // Set before the file is tried, so a file that cannot be opened is not tried again and Get
    // keeps answering with the keys.
    m_bBundleLoaded = true;
    QFile file(QString::fromStdString(CBundle::PathForResource("Localizable", "strings")));
    if (file.open(QIODevice::ReadOnly))
    {
        const QByteArray data = file.readAll();
        Load(data.constData(), static_cast<size_t>(data.size()));
    }
}

std::string CLocalizedStrings::Get(const std::string& rstrKey) const
{
    auto it = m_mapTexts.find(rstrKey);
    return it != m_mapTexts.end() ? it->second : rstrKey;
}

bool CLocalizedStrings::Has(const std::string& rstrKey) const
{
    // Tells a missing key from one whose text equals the key, which Get cannot.
    return m_mapTexts.count(rstrKey) != 0;
}

std::string LocalizedString(const char* pszKey)
{
    CLocalizedStrings& rTable = CLocalizedStrings::Main();
    rTable.LoadBundleTable();
    return pszKey != nullptr ? rTable.Get(pszKey) : std::string();
}
}  // namespace ui
}  // namespace platform
