/*
 * Fills a localised text's marks in one pass over the format, copying values straight to the
 * output without scanning them; FormatLocalized only looks the format up by its key first.
 */
#include "app/Shell/LocalizedText.h"

#include "platform/ui/CLocalizedStrings.h"

std::string FormatText(const std::string& rstrFormat, std::initializer_list<std::string> lstValues)
{
    std::string strOut;
    strOut.reserve(rstrFormat.size());
    auto itValue = lstValues.begin();
    for (size_t u = 0; u < rstrFormat.size(); ++u)
    {
        if (rstrFormat[u] == '%' && u + 1 < rstrFormat.size())
        {
            if (rstrFormat[u + 1] == '@')
            {
                // A mark without a value left is dropped: "%@ of %@" with only "3" gives "3 of ".
                if (itValue != lstValues.end())
                {
                    strOut += *itValue++;
                }
                ++u;
                continue;
            }
            if (rstrFormat[u + 1] == '%')
            {
                strOut.push_back('%');
                ++u;
                continue;
            }
        }
        // A "%" that ends the text or precedes another character stays as it is.
        strOut.push_back(rstrFormat[u]);
    }
    return strOut;
}

std::string FormatLocalized(const char* pszKey, std::initializer_list<std::string> lstValues)
{
    return FormatText(platform::ui::LocalizedString(pszKey), lstValues);
}
