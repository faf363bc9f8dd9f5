// Help pages that once kept the window's thread busy for seconds to a minute, built as the Help
// tests check them and bench_app_Screens times them.
#pragma once

#include <stddef.h>

#include <string>

namespace help_pages
{
inline std::string Repeated(const std::string& rstr, int nTimes)
{
    std::string strAll;
    strAll.reserve(rstr.size() * static_cast<size_t>(nTimes));
    for (int i = 0; i < nTimes; ++i)
    {
        strAll += rstr;
    }
    return strAll;
}

// 22 tables, each inside the one before.
inline std::string NestedTables()
{
    return Repeated("<table><tr><td>", 22) + "help" + Repeated("</td></tr></table>", 22);
}

// 200 tables left open, each followed by a stray closing tag.
inline std::string StrayClosingTags()
{
    return Repeated("<table><tr><td>cell</div>", 200);
}

// One row of 60,000 cells three tables deep.
inline std::string WideRow()
{
    return Repeated("<table><tr><td>", 2) + "<table><tr>" + Repeated("<td>", 60000);
}
}  // namespace help_pages
