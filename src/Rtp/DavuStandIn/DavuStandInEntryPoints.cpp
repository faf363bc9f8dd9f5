// The voice engine's entry points, answered by the stand-in engine.
#include "Rtp/DavuStandIn/CStandInVoiceEngine.h"

#include <new>

ZAVUVodizUveriz* ZAVUVodizUveriz::Create()
{
    return new (std::nothrow) CStandInVoiceEngine();
}

bool ZAVUVodizUveriz::Delete(ZAVUVodizUveriz*& rpEngine, bool bIgnoreRefCounters)
{
    auto* pEngine = static_cast<CStandInVoiceEngine*>(rpEngine);
    if (pEngine == nullptr || (!bIgnoreRefCounters && pEngine->CountRefs() != 0))
    {
        return false;
    }
    delete pEngine;
    rpEngine = nullptr;
    return true;
}

// Every sub-interface is the engine itself, counted once per taker.
#define KV_STAND_IN_ACCESSOR(Interface, Name)                                                                          \
    Interface* Interface::Name(ZAVUVodizUveriz* pEngine)                                                               \
    {                                                                                                                  \
        if (pEngine == nullptr)                                                                                        \
        {                                                                                                              \
            return nullptr;                                                                                            \
        }                                                                                                              \
        auto* pStandIn = static_cast<CStandInVoiceEngine*>(pEngine);                                                   \
        pStandIn->AddRef();                                                                                            \
        return pStandIn;                                                                                               \
    }
KV_STAND_IN_ACCESSOR(DORIVEBase, DORIVE_GetInterface)
KV_STAND_IN_ACCESSOR(DORIVECodec, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEDTMF, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEHardware, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVENetwork, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEVolumeControl, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEVQE, GetInterface)
#undef KV_STAND_IN_ACCESSOR
