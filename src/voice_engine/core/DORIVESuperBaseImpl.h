// The engine object: every interface implementation over one shared engine core, in this order.
// Its eleven reference counts are inspected by Delete in the order of EInterface.
#pragma once

#include "voice_engine/core/DORIVECodecImpl.h"
#include "voice_engine/core/DORIVEDTMFImpl.h"
#include "voice_engine/core/DORIVEEmpty.h"
#include "voice_engine/core/DORIVEEncryptionImpl.h"
#include "voice_engine/core/DORIVEFileImpl.h"
#include "voice_engine/core/DORIVEHardwareImpl.h"
#include "voice_engine/core/DORIVENetworkImpl.h"
#include "voice_engine/core/DORIVERTP_RTCPImpl.h"
#include "voice_engine/core/DORIVEVQEImpl.h"
#include "voice_engine/core/DORIVEVideoSyncImpl.h"
#include "voice_engine/core/DORIVEVolumeControlImpl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"

// One object with many base parts: the implementations reach common state through the engine core,
// while each keeps its own reference count. Base destructors run in reverse of this list, after
// the class's own destructor, and virtual bases go last.
class DORIVESuperBaseImpl : public ZAVUVodizUveriz,
                            public DORIVECodecImpl,
                            public DORIVEDTMFImpl,
                            public DORIVEEncryptionImpl,
                            public DORIVEFileImpl,
                            public DORIVEHardwareImpl,
                            public DORIVENetworkImpl,
                            public DORIVERTP_RTCPImpl,
                            public DORIVEVideoSyncImpl,
                            public DORIVEVolumeControlImpl,
                            public DORIVEVQEImpl,
                            public DORIVEEmpty
{
public:
    // The values index the name table in InterfaceName and set the order in which Delete looks at
    // the counts, so enumerator, name and RefCount case must be changed together.
    enum EInterface
    {
        eBASE,
        eCODEC,
        eDTMF,
        eENCRYPTION,
        eFILE,
        eHARDWARE,
        eNETWORK,
        eRTP_RTCP,
        eVIDEO_SYNC,
        eVOLUME_CONTROL,
        eVQE,
        // Not an interface: it is the loop bound in Delete and the size of the name table, and
        // must stay last.
        eINTERFACE_COUNT,
    };

    DORIVESuperBaseImpl();
    ~DORIVESuperBaseImpl() override;

    // The cast is unchecked and valid only for handles that point to a DORIVESuperBaseImpl, as
    // those from Create do. Null stays null, so callers test the handle before they use the
    // result.
    static DORIVESuperBaseImpl* FromHandle(ZAVUVodizUveriz* zazedErovir)
    {
        return static_cast<DORIVESuperBaseImpl*>(zazedErovir);
    }
    DAVURefCount& RefCount(EInterface eInterface);
    static const char* InterfaceName(EInterface eInterface);

    int monitorThreadCall(unsigned int nowMs) override;
};
