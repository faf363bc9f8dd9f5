/*
 * Reduces a help page to a small set of HTML tags, or to plain text when a limit is passed.
 * Bounded and Plain walk the page alike: copy the text up to the next '<', let ReadTag measure the
 * tag, then go on at its nEnd. Bounded writes kept tags anew from their names, plus a checked
 * address for links, and records nesting in COpenElements. When a limit is passed it drops its
 * partial result and starts over from the original page through Plain.
 */
#include "app/Screens/HelpText.h"

#include <QUrl>

namespace
{
// Tags the help page may use, with no attribute but a link's address.
bool IsKept(const QString& rstrName)
{
    // The comparison is case-sensitive and relies on ReadTag having lowered the name. The empty
    // name of a comment or declaration matches nothing, so Bounded drops those too.
    static const char* const s_apszKept[] = {
        "html", "body", "h1",     "h2",   "h3", "h4",  "h5",    "h6",    "p",     "br",  "hr",   "b",   "i",
        "u",    "em",   "strong", "code", "tt", "pre", "small", "big",   "sub",   "sup", "span", "div", "blockquote",
        "ul",   "ol",   "li",     "dl",   "dt", "dd",  "table", "thead", "tbody", "tr",  "td",   "th",  "a"};
    for (const char* psz : s_apszKept)
    {
        if (rstrName == QLatin1String(psz))
        {
            return true;
        }
    }
    return false;
}

// A table's cell or row: the unit of a table's layout cost.
bool IsCell(const QString& rstrName)
{
    // Rows count as well as cells: a row of three cells adds 4 to the count.
    return rstrName == QLatin1String("td") || rstrName == QLatin1String("th") || rstrName == QLatin1String("tr");
}

bool IsVoid(const QString& rstrName)
{
    // These have no closing tag, so on the stack of open elements they would stay open and use up
    // depth.
    return rstrName == QLatin1String("br") || rstrName == QLatin1String("hr");
}

// Elements that nest: a list item, a paragraph or a table cell is often left open, and ends where
// its next sibling starts, so it does not count.
bool Nests(const QString& rstrName)
{
    static const char* const s_apszFlat[] = {"html", "body", "p", "li", "dt", "dd", "tr", "td", "th"};
    if (IsVoid(rstrName))
    {
        return false;
    }
    for (const char* psz : s_apszFlat)
    {
        if (rstrName == QLatin1String(psz))
        {
            return false;
        }
    }
    return true;
}

// Elements whose content is not text to show: skipped whole.
bool IsSkippedWhole(const QString& rstrName)
{
    return rstrName == QLatin1String("script") || rstrName == QLatin1String("style") ||
           rstrName == QLatin1String("head") || rstrName == QLatin1String("title");
}

QString Escaped(const QString& rstr)
{
    return rstr.toHtmlEscaped();
}

// The value of the attribute in a tag's text (after its name), empty when absent.
QString Attribute(QStringView tag, QLatin1String name)
{
    // Reads one name and optional value per pass until the name matches. For the text ' class=x
    // href="y"' the first pass reads class with x, the second finds href and returns y.
    qsizetype n = 0;
    while (n < tag.size())
    {
        while (n < tag.size() && (tag[n].isSpace() || tag[n] == QLatin1Char('/')))
        {
            ++n;
        }
        const qsizetype nNameStart = n;
        while (n < tag.size() && !tag[n].isSpace() && tag[n] != QLatin1Char('='))
        {
            ++n;
        }
        const QStringView attrName = tag.mid(nNameStart, n - nNameStart);
        while (n < tag.size() && tag[n].isSpace())
        {
            ++n;
        }
        QStringView value;
        if (n < tag.size() && tag[n] == QLatin1Char('='))
        {
            ++n;
            while (n < tag.size() && tag[n].isSpace())
            {
                ++n;
            }
            if (n < tag.size() && (tag[n] == QLatin1Char('"') || tag[n] == QLatin1Char('\'')))
            {
                // A quoted value runs to the same kind of quote, so it may hold blanks, '=' or the
                // other quote; an unquoted one ends at the first blank.
                const QChar cQuote = tag[n++];
                const qsizetype nValueStart = n;
                while (n < tag.size() && tag[n] != cQuote)
                {
                    ++n;
                }
                value = tag.mid(nValueStart, n - nValueStart);
                // Steps over the closing quote. If it is missing, n ends one past the size, which
                // the bounds checks and the loop condition allow for.
                ++n;
            }
            else
            {
                const qsizetype nValueStart = n;
                while (n < tag.size() && !tag[n].isSpace())
                {
                    ++n;
                }
                value = tag.mid(nValueStart, n - nValueStart);
            }
        }
        if (attrName.compare(name, Qt::CaseInsensitive) == 0)
        {
            return value.toString();
        }
        // Moves on when a pass consumed nothing, so that the loop ends.
        if (n == nNameStart)
        {
            ++n;
        }
    }
    return QString();
}

QString LinkTag(QStringView tag)
{
    // StrictMode rejects a malformed address instead of repairing it. A missing href gives an
    // empty URL, which is not valid either.
    const QUrl url(Attribute(tag, QLatin1String("href")), QUrl::StrictMode);
    const QString strScheme = url.scheme().toLower();
    if (url.isValid() && (strScheme == QLatin1String("http") || strScheme == QLatin1String("https")))
    {
        // Escaping keeps a quote in the address from ending the attribute early.
        return QStringLiteral("<a href=\"") + Escaped(url.toString()) + QStringLiteral("\">");
    }
    // The element stays, without an address, so its text is still shown and its closing tag has
    // something to close.
    return QStringLiteral("<a>");
}

// Where the element named rstrName that starts at nFrom ends (after its closing tag), or the end.
qsizetype AfterClosing(const QString& rstrPage, qsizetype nFrom, const QString& rstrName)
{
    // Looks for the closing tag in either case and ignores tags in between. Without one, the rest
    // of the page belongs to the element.
    const qsizetype n = rstrPage.indexOf(QStringLiteral("</") + rstrName, nFrom, Qt::CaseInsensitive);
    if (n < 0)
    {
        return rstrPage.size();
    }
    const qsizetype nEnd = rstrPage.indexOf(QLatin1Char('>'), n);
    return nEnd < 0 ? rstrPage.size() : nEnd + 1;
}

// The nesting elements open where the page has reached, innermost last, and how many are tables.
class COpenElements
{
public:
    // False when the element would go deeper than the layout is allowed.
    bool Open(const QString& rstrName)
    {
        // Both limits are tested before anything changes. The depth test also keeps the write
        // below inside m_astrNames: with 24 elements open, the next is refused.
        const bool bTable = rstrName == QLatin1String("table");
        if (m_nCount == HelpText::nMAX_DEPTH || (bTable && m_nTables == HelpText::nMAX_TABLE_DEPTH))
        {
            return false;
        }
        m_astrNames[m_nCount++] = rstrName;
        m_nTables += bTable ? 1 : 0;
        return true;
    }
    // Ends the innermost open element so named and those opened inside it, their closing tags
    // added to rstrOut; nothing when none is open.
    void Close(const QString& rstrName, QString& rstrOut)
    {
        // With div, b and i open, closing b writes "</i></b>" and leaves div open. If the name is
        // not found, nAt ends at -1 and the second loop does not run.
        int nAt = m_nCount - 1;
        while (nAt >= 0 && m_astrNames[nAt] != rstrName)
        {
            --nAt;
        }
        while (nAt >= 0 && m_nCount > nAt)
        {
            // The slot is not cleared when the count drops, so the reference stays good for the
            // lines below.
            const QString& rstrClosed = m_astrNames[--m_nCount];
            m_nTables -= rstrClosed == QLatin1String("table") ? 1 : 0;
            rstrOut += QStringLiteral("</") + rstrClosed + QLatin1Char('>');
        }
    }

    bool IsInTable() const { return m_nTables > 0; }

private:
    QString m_astrNames[HelpText::nMAX_DEPTH];
    int m_nCount = 0;
    int m_nTables = 0;
};

// What ReadTag found. rest is a view into the page passed to ReadTag, so that string must stay
// alive and unchanged while the tag is in use.
struct STag
{
    QString strName;   // lower case, empty for a comment or a declaration
    QStringView rest;  // after the name, up to the '>'
    bool bClosing = false;
    qsizetype nEnd = 0;  // after the '>'
};

// The tag at nAt (a '<'); false when the '<' starts no tag (it is then text).
bool ReadTag(const QString& rstrPage, qsizetype nAt, STag& rst)
{
    qsizetype n = nAt + 1;
    if (rstrPage.mid(n, 3) == QLatin1String("!--"))
    {
        // A comment ends at "-->" and not at the first '>', so tags inside it are not seen. One
        // that is never ended takes the rest of the page.
        const qsizetype nEnd = rstrPage.indexOf(QLatin1String("-->"), n + 3);
        rst = STag();
        rst.nEnd = nEnd < 0 ? rstrPage.size() : nEnd + 3;
        return true;
    }
    rst = STag();
    if (n < rstrPage.size() && rstrPage[n] == QLatin1Char('/'))
    {
        rst.bClosing = true;
        ++n;
    }
    // Covers forms such as "<!DOCTYPE ...>" and "<?xml ...?>"; their name is left empty.
    const bool bDeclaration =
        n < rstrPage.size() && (rstrPage[n] == QLatin1Char('!') || rstrPage[n] == QLatin1Char('?'));
    // A tag needs a letter right after '<' or '</', so "a < b" and "<3" stay text.
    if (!bDeclaration && (n >= rstrPage.size() || !rstrPage[n].isLetter()))
    {
        return false;
    }
    const qsizetype nNameStart = bDeclaration ? n + 1 : n;
    n = nNameStart;
    while (n < rstrPage.size() && rstrPage[n].isLetterOrNumber())
    {
        ++n;
    }
    const qsizetype nNameEnd = n;
    const qsizetype nClose = rstrPage.indexOf(QLatin1Char('>'), n);
    // A tag without '>' reaches to the end of the page, which also ends the caller's loop.
    rst.nEnd = nClose < 0 ? rstrPage.size() : nClose + 1;
    if (!bDeclaration)
    {
        rst.strName = rstrPage.mid(nNameStart, nNameEnd - nNameStart).toLower();
    }
    rst.rest = QStringView(rstrPage).mid(nNameEnd, (nClose < 0 ? rstrPage.size() : nClose) - nNameEnd);
    return true;
}
}  // namespace

QString HelpText::Plain(const QString& rstrPage)
{
    QString str;
    // Enough for the whole result: tags are removed and each decoded entity gets shorter.
    str.reserve(rstrPage.size());
    qsizetype n = 0;
    while (n < rstrPage.size())
    {
        const qsizetype nLt = rstrPage.indexOf(QLatin1Char('<'), n);
        const qsizetype nTextEnd = nLt < 0 ? rstrPage.size() : nLt;
        str += QStringView(rstrPage).mid(n, nTextEnd - n);
        if (nLt < 0)
        {
            break;
        }
        STag tag;
        if (!ReadTag(rstrPage, nLt, tag))
        {
            str += QLatin1Char('<');
            n = nLt + 1;
            continue;
        }
        // The content is skipped for an opening tag; a stray closing one such as "</script>"
        // removes just itself.
        n = !tag.bClosing && IsSkippedWhole(tag.strName) ? AfterClosing(rstrPage, tag.nEnd, tag.strName) : tag.nEnd;
    }
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" ends as the visible text "<b>"
    // and is not taken for a tag.
    str.replace(QLatin1String("&lt;"), QLatin1String("<"));
    str.replace(QLatin1String("&gt;"), QLatin1String(">"));
    str.replace(QLatin1String("&quot;"), QLatin1String("\""));
    str.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // The ampersand comes last: "&amp;lt;" must become "&lt;". Decoded first, it would turn into
    // "<".
    str.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return str;
}

SHelpText HelpText::Bounded(const QString& rstrPage)
{
    if (rstrPage.size() > nMAX_RICH_CHARS)
    {
        return {Plain(rstrPage), false};
    }
    QString str;
    str.reserve(rstrPage.size());
    COpenElements open;
    int nCells = 0;
    qsizetype nTableChars = 0;
    qsizetype n = 0;
    while (n < rstrPage.size())
    {
        const qsizetype nLt = rstrPage.indexOf(QLatin1Char('<'), n);
        const qsizetype nTextEnd = nLt < 0 ? rstrPage.size() : nLt;
        // Counts the runs of text between tags, not the tags, and only while a table is open.
        nTableChars += open.IsInTable() ? nTextEnd - n : 0;
        if (nTableChars > nMAX_TABLE_CHARS)
        {
            return {Plain(rstrPage), false};
        }
        str += QStringView(rstrPage).mid(n, nTextEnd - n);
        if (nLt < 0)
        {
            break;
        }
        STag tag;
        if (!ReadTag(rstrPage, nLt, tag))
        {
            // Written as an entity because this result is read as HTML again, where a bare '<'
            // could start a tag; Plain keeps the character.
            str += QLatin1String("&lt;");
            n = nLt + 1;
            continue;
        }
        n = tag.nEnd;
        if (!tag.bClosing && IsSkippedWhole(tag.strName))
        {
            n = AfterClosing(rstrPage, tag.nEnd, tag.strName);
            continue;
        }
        // Only the tag goes; text between an unknown element's tags is still copied by later
        // passes.
        if (!IsKept(tag.strName))
        {
            continue;
        }
        if (tag.bClosing && Nests(tag.strName))
        {
            open.Close(tag.strName, str);
            continue;
        }
        if (tag.bClosing)
        {
            // Elements that do not nest were not recorded in open, so their closing tags are
            // copied without a lookup.
            str += QStringLiteral("</") + tag.strName + QLatin1Char('>');
            continue;
        }
        // Open records the element as a side effect, so it must run once per opening tag and only
        // for names that nest. Cell number 1001 is the first over the limit.
        if ((Nests(tag.strName) && !open.Open(tag.strName)) || (IsCell(tag.strName) && ++nCells > nMAX_CELLS))
        {
            return {Plain(rstrPage), false};
        }
        str +=
            tag.strName == QLatin1String("a") ? LinkTag(tag.rest) : QLatin1Char('<') + tag.strName + QLatin1Char('>');
    }
    return {str, true};
}
