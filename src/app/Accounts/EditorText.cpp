/*
 * Converts settings text and field numbers to and from Qt strings, and takes localised text from
 * the shell's lookup.
 */
#include "app/Accounts/EditorText.h"

#include "app/Shell/ShellText.h"

namespace editor_text
{
QString Text(const CString& rText)
{
    return QString::fromUtf8(rText.CStr(), static_cast<int>(rText.GetSize()));
}

// For example " -12ab" gives -12, and "abc" or a lone sign gives 0.
int64_t IntValue(const QString& rstrText)
{
    // The check comes before each multiplication, so the value stays below about 1.1e13 and fits
    // in int64. Fourteen nines stop at 9999999999999 after the thirteenth; the further digits are
    // passed over.
    const int64_t nCEILING = 1LL << 40;
    int nAt = 0;
    const int nSize = static_cast<int>(rstrText.size());
    while (nAt < nSize && rstrText[nAt].isSpace())
    {
        ++nAt;
    }
    bool bNegative = false;
    if (nAt < nSize && (rstrText[nAt] == u'-' || rstrText[nAt] == u'+'))
    {
        bNegative = rstrText[nAt] == u'-';
        ++nAt;
    }
    int64_t nValue = 0;
    for (; nAt < nSize && rstrText[nAt] >= u'0' && rstrText[nAt] <= u'9'; ++nAt)
    {
        if (nValue < nCEILING)
        {
            nValue = nValue * 10 + (rstrText[nAt].unicode() - u'0');
        }
    }
    return bNegative ? -nValue : nValue;
}

QString Number(uint32_t uValue, bool bEmptyForZero)
{
    return (uValue == 0 && bEmptyForZero) ? QString() : QString::number(uValue);
}

QString Localized(const char* pszKey)
{
    return shell_text::Text(pszKey);
}

QStringList LocalizedList(std::initializer_list<const char*> keys)
{
    QStringList list;
    for (const char* pszKey : keys)
    {
        list << Localized(pszKey);
    }
    return list;
}
}  // namespace editor_text
