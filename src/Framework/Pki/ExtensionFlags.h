// Comparison shared by the extension views that answer flag questions (key usage, extended key
// usage, Netscape certificate type).
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Pki/PkiTrace.h"

struct SExtensionFlag
{
    unsigned uFlag;
    const char* pszDifference;
};

// Asks both views every flag in table order; a failing read gives false, the first difference
// is traced as "<class>(%p)::operator==-<text>" and gives false.
template <class TView, unsigned uCount>
bool QvCompareExtensionFlags(const TView& rMine, const TView& rTheirs, const char* pszClass,
                             const SExtensionFlag (&rastFlags)[uCount])
{
    for (const SExtensionFlag& rFlag : rastFlags)
    {
        QvResult resMine = rMine.GetFlag(rFlag.uFlag);
        QvResult resTheirs = rTheirs.GetFlag(rFlag.uFlag);
        if (QV_FAILED(resMine) || QV_FAILED(resTheirs))
        {
            return false;
        }
        if (resMine != resTheirs)
        {
            QvTrace2(0, &g_stFrameworkPki, "%s(%p)::operator==-%s", pszClass, static_cast<const void*>(&rMine),
                     rFlag.pszDifference);
            return false;
        }
    }
    return true;
}
