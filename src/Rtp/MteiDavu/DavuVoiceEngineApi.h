// The voice engine as the media engine reaches it: the engine's API interfaces and the two
// callback interfaces the media engine implements, and the entry points that make, end and open
// an engine. They are the real engine's unless a test puts a recording engine in their place.
#pragma once

#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"
#include "voice_engine/core/interfaces/DORIVEHardware.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVUTypes.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/platform/ZAVUVodizUverizObserver.h"

struct SDavuEntryPoints
{
    ZAVUVodizUveriz* (*pfnCreate)();
    bool (*pfnDelete)(ZAVUVodizUveriz*& rpEngine, bool bIgnoreRefCounters);
    DORIVEBase* (*pfnBase)(ZAVUVodizUveriz* pEngine);
    DORIVECodec* (*pfnCodec)(ZAVUVodizUveriz* pEngine);
    DORIVEDTMF* (*pfnDtmf)(ZAVUVodizUveriz* pEngine);
    DORIVEHardware* (*pfnHardware)(ZAVUVodizUveriz* pEngine);
    DORIVENetwork* (*pfnNetwork)(ZAVUVodizUveriz* pEngine);
    DORIVEVolumeControl* (*pfnVolumeControl)(ZAVUVodizUveriz* pEngine);
    DORIVEVQE* (*pfnVqe)(ZAVUVodizUveriz* pEngine);
};

// The entry points engines are made and opened with.
const SDavuEntryPoints& DavuEntryPoints();
// The real engine's.
const SDavuEntryPoints& RealDavuEntryPoints();
// Another engine's, for engines made from now on; null puts the real engine back. Set only while
// no engine exists: an engine is always ended and opened by the entry points that made it.
void SetDavuEntryPoints(const SDavuEntryPoints* pEntryPoints);
