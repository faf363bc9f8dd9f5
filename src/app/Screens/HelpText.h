// The help page made safe for Qt's rich text: only plain structure and text tags are kept, without
// their attributes (a link keeps an http or https address), so nothing is fetched (no image, no
// style sheet); a page too large or nested too deep for the layout to finish promptly is shown as
// its plain text instead. The elements open are counted by name: a closing tag ends the element
// it names and those opened inside it, and one that names no open element is dropped, so the
// layout nests exactly as deep as counted. Tables are laid out twice per level of nesting: only a
// few levels are kept. A table's cost grows with its cells and with the text wrapped in its narrow
// columns: only so many cells and rows, and so much of the page inside tables, are kept. One
// linear pass over the page.
#pragma once

#include <QString>

struct SHelpText
{
    QString strText;
    // False: strText is plain text.
    bool bRich = true;
};

class HelpText
{
public:
    // Characters of page that may go to the rich-text layout, the deepest nesting of its elements,
    // of its tables (each level more doubles the layout's work), the table cells and rows of the
    // page, and its characters inside tables (text in a narrow column wraps at nearly every
    // character): any page within them lays out in well under a quarter of a second.
    static constexpr qsizetype nMAX_RICH_CHARS = 256 * 1024;
    static constexpr int nMAX_DEPTH = 24;
    static constexpr int nMAX_TABLE_DEPTH = 3;
    static constexpr int nMAX_CELLS = 1000;
    static constexpr qsizetype nMAX_TABLE_CHARS = 24 * 1024;

    static SHelpText Bounded(const QString& rstrPage);
    // The page's text without its tags, the common entities decoded.
    static QString Plain(const QString& rstrPage);
};
