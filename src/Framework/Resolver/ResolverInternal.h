// Helpers shared by the resolver's own sources.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Resolver/CDnsResponseFilter.h"

namespace ResolverInternal
{
// Whether the list holds the name, compared case-insensitively as DNS names are.
inline bool ContainsName(const CList<CString>& rlstNames, const CString& rstrName)
{
    for (const CString* pstrName = rlstNames.GetFirst(); pstrName != nullptr; pstrName = rlstNames.GetNext(pstrName))
    {
        if (CDnsResponseFilter::IsSameName(*pstrName, rstrName))
        {
            return true;
        }
    }
    return false;
}
}  // namespace ResolverInternal
