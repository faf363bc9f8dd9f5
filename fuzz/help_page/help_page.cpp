// Feeds arbitrary bytes as the help page the help host serves: the page kept for rich text stays
// within its size, keeps no tag that fetches or runs anything, and plain text is never longer than
// the page.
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
    return 0;
}
