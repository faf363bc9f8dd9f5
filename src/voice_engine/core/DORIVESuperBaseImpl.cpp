/*
 * Creates and deletes the engine object and hands out its interfaces. The interfaces are all base
 * parts of one object, so getting one allocates nothing: the handle is cast to the engine, that
 * interface's count goes up and the pointer is converted to the wanted base. Delete walks the same
 * counts and refuses while one of them is not zero, unless told to ignore them. Every successful
 * GetInterface therefore needs a matching Release before an ordinary Delete.
 */
#include "voice_engine/core/DORIVESuperBaseImpl.h"

#include <new>

#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// Each accessor counts one reference on its own interface.
DORIVESuperBaseImpl* Take(ZAVUVodizUveriz* zazedErovir, DORIVESuperBaseImpl::EInterface eInterface)
{
    // A null engine yields a null interface, and no count is touched.
    if (zazedErovir == nullptr)
    {
        return nullptr;
    }
    DORIVESuperBaseImpl* pEngine = DORIVESuperBaseImpl::FromHandle(zazedErovir);
    pEngine->RefCount(eInterface).Inc();
    // The implicit conversion to the interface type in each accessor shifts the address to that
    // base part, so pointers to different interfaces of one engine can differ. Do not replace it
    // with a reinterpreting cast.
    return pEngine;
}
}  // namespace

DORIVESuperBaseImpl::DORIVESuperBaseImpl()
{
}

// This body runs before any base destructor, so the file interface and the engine core are both
// still whole here. The recordings are ended first, then the sound card is shut down.
DORIVESuperBaseImpl::~DORIVESuperBaseImpl()
{
    // The base's own Terminate comes too late for the file interface's recordings.
    EndRecordings();
    ShutDownSoundCard();
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, InstanceId(),
                   "DORIVESuperBaseImpl::~DORIVESuperBaseImpl() - dtor");
}

// The qualified calls are needed because each implementation has a RefCount() of its own and this
// overload hides them all. eBASE has no case and takes the default, as does any value outside the
// enumeration.
DAVURefCount& DORIVESuperBaseImpl::RefCount(EInterface eInterface)
{
    switch (eInterface)
    {
    case eCODEC: return DORIVECodecImpl::RefCount();
    case eDTMF: return DORIVEDTMFImpl::RefCount();
    case eENCRYPTION: return DORIVEEncryptionImpl::RefCount();
    case eFILE: return DORIVEFileImpl::RefCount();
    case eHARDWARE: return DORIVEHardwareImpl::RefCount();
    case eNETWORK: return DORIVENetworkImpl::RefCount();
    case eRTP_RTCP: return DORIVERTP_RTCPImpl::RefCount();
    case eVIDEO_SYNC: return DORIVEVideoSyncImpl::RefCount();
    case eVOLUME_CONTROL: return DORIVEVolumeControlImpl::RefCount();
    case eVQE: return DORIVEVQEImpl::RefCount();
    default: return BaseRefCount();
    }
}

// The names stand in the order of EInterface, so a new enumerator needs its name at the same
// position. For example, eFILE is 4 and picks the fifth entry, "DORIVEFile". eINTERFACE_COUNT
// itself gives an empty string.
const char* DORIVESuperBaseImpl::InterfaceName(EInterface eInterface)
{
    static const char* const s_aszNames[eINTERFACE_COUNT] = {
        "DORIVEBase",    "DORIVECodec",    "DORIVEDTMF",      "DORIVEEncryption",    "DORIVEFile", "DORIVEHardware",
        "DORIVENetwork", "DORIVERTP_RTCP", "DORIVEVideoSync", "DORIVEVolumeControl", "DORIVEVQE"};
    return eInterface < eINTERFACE_COUNT ? s_aszNames[eInterface] : "";
}

// Does no work and ignores the time it is given.
int DORIVESuperBaseImpl::monitorThreadCall(unsigned int)
{
    return 0;
}

ZAVUVodizUveriz* ZAVUVodizUveriz::Create()
{
    // Gives null instead of throwing when the memory cannot be allocated, so callers must test the
    // result. The caller owns the engine until Delete.
    return new (std::nothrow) DORIVESuperBaseImpl();
}

// True means the engine is gone and the caller's own handle, passed by reference, is null. On
// false the handle is left as it was, so the caller can release what is still held and try again.
bool ZAVUVodizUveriz::Delete(ZAVUVodizUveriz*& zazedErovir, bool ignoreRefCounters)
{
    if (zazedErovir == nullptr)
    {
        return false;
    }
    DORIVESuperBaseImpl* pEngine = DORIVESuperBaseImpl::FromHandle(zazedErovir);
    const int nId = pEngine->InstanceId();
    DAVUTrace::Add(DAVU::kTraceApiCall, DAVU::kTraceVoice, nId,
                   "ZAVUVodizUveriz::Delete(zazedErovir=0x%p, ignoreRefCounters=%d)", static_cast<void*>(zazedErovir),
                   ignoreRefCounters);
    if (ignoreRefCounters)
    {
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, nId,
                       "  reference counters are ignored => deleting the ZAVUVodizUveriz instance...");
    }
    else
    {
        // Stops at the first count that is not zero, so only that interface is traced. With one
        // codec and two file references held, the trace names DORIVECodec with 1; DORIVEFile shows
        // up once the codec is released.
        for (int i = 0; i < DORIVESuperBaseImpl::eINTERFACE_COUNT; ++i)
        {
            const auto eInterface = static_cast<DORIVESuperBaseImpl::EInterface>(i);
            const int nCount = pEngine->RefCount(eInterface).GetCount();
            if (nCount != 0)
            {
                DAVUTrace::Add(DAVU::kTraceCritical, DAVU::kTraceVoice, nId,
                               "  %s reference counter is %d => memory will not be released properly!",
                               DORIVESuperBaseImpl::InterfaceName(eInterface), nCount);
                return false;
            }
        }
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, nId,
                       "  all reference counters are zero => deleting the ZAVUVodizUveriz instance...");
    }
    // Every trace that needs the engine comes before this line; pEngine is dangling afterwards.
    delete pEngine;
    zazedErovir = nullptr;
    return true;
}

DORIVEBase* DORIVEBase::DORIVE_GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eBASE);
}

DORIVECodec* DORIVECodec::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eCODEC);
}

DORIVEDTMF* DORIVEDTMF::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eDTMF);
}

DORIVEFile* DORIVEFile::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eFILE);
}

DORIVEHardware* DORIVEHardware::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eHARDWARE);
}

DORIVENetwork* DORIVENetwork::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eNETWORK);
}

DORIVEVQE* DORIVEVQE::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eVQE);
}

DORIVEVolumeControl* DORIVEVolumeControl::GetInterface(ZAVUVodizUveriz* zazedErovir)
{
    return Take(zazedErovir, DORIVESuperBaseImpl::eVOLUME_CONTROL);
}
