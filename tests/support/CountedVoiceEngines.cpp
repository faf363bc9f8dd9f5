/*
 * Swaps the create and delete entries in a copy of the real table, so that an atomic counter
 * follows each engine made and each one deleted.
 */
#include "support/CountedVoiceEngines.h"

#include <atomic>

namespace
{
std::atomic<int> s_nLive{0};

ZAVUVodizUveriz* CreateCounted()
{
    ZAVUVodizUveriz* pEngine = RealDavuEntryPoints().pfnCreate();
    if (pEngine != nullptr)
    {
        ++s_nLive;
    }
    return pEngine;
}

bool DeleteCounted(ZAVUVodizUveriz*& rpEngine, bool bIgnoreRefCounters)
{
    const bool bDeleted = RealDavuEntryPoints().pfnDelete(rpEngine, bIgnoreRefCounters);
    // A refused delete leaves the count as it was: one create and one failed delete still read 1.
    if (bDeleted)
    {
        --s_nLive;
    }
    return bDeleted;
}

SDavuEntryPoints Counted()
{
    SDavuEntryPoints st = RealDavuEntryPoints();
    st.pfnCreate = &CreateCounted;
    st.pfnDelete = &DeleteCounted;
    return st;
}
}  // namespace

const SDavuEntryPoints& CountedRealEntryPoints()
{
    static const SDavuEntryPoints s_st = Counted();
    return s_st;
}

int LiveVoiceEngines()
{
    return s_nLive.load();
}
