// Feeds arbitrary bytes as the help page the help host serves: the page kept for rich text stays
// within its size, keeps no tag that fetches or runs anything, nests its tables no deeper than
// allowed and closes only tables it opened; plain text is never longer than the page.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <QString>

#include "app/Screens/HelpText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    const QString strPage = QString::fromUtf8(reinterpret_cast<const char*>(pData), static_cast<qsizetype>(uSize));
    const SHelpText st = HelpText::Bounded(strPage);
    // A '<' of the text becomes "&lt;", an '&' of a link "&amp;": at most five times as long.
    if (st.strText.size() > strPage.size() * 5 + 16)
    {
        abort();
    }
    // Text never holds a '<' of its own: none of these tags can have been kept.
    for (const char* psz : {"<img", "<style", "<script", "<link", "<object"})
    {
        if (st.bRich && st.strText.contains(QLatin1String(psz), Qt::CaseInsensitive))
        {
            abort();
        }
    }
    if (!st.bRich && st.strText.size() > strPage.size())
    {
        abort();
    }
    // The rich text's tables, counted as the layout nests them (a '<' of the text is escaped, so
    // every "<table>" is a tag): never deeper than allowed, and every closing one ends an open one.
    if (st.bRich)
    {
        int nDepth = 0;
        for (qsizetype n = st.strText.indexOf(QLatin1String("table>")); n >= 0;
             n = st.strText.indexOf(QLatin1String("table>"), n + 1))
        {
            if (n >= 1 && st.strText[n - 1] == QLatin1Char('<') && ++nDepth > HelpText::nMAX_TABLE_DEPTH)
            {
                abort();
            }
            if (n >= 2 && st.strText[n - 1] == QLatin1Char('/') && st.strText[n - 2] == QLatin1Char('<') &&
                --nDepth < 0)
            {
                abort();
            }
        }
    }
    return 0;
}
