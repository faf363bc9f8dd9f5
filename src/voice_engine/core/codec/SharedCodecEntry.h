#pragma once

#include <memory>
#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"

// A codec instance that the capture path and the jitter buffer share, with the lock that keeps
// their calls apart (the codecs have none of their own).
template <class TCodec>
struct TSharedCodecEntry
{
    const std::unique_ptr<DAVUCriticalSection> critSect{DAVUCriticalSection::CreateCriticalSection()};
    TCodec* pCodec = nullptr;

    // Makes an entry and its codec: 0, or -1 with nothing left behind.
    template <class TCreate>
    static int Create(void** ppInstance, TCreate pfnCreate)
    {
        *ppInstance = nullptr;
        TSharedCodecEntry* pEntry = new (std::nothrow) TSharedCodecEntry();
        if (pEntry == nullptr)
        {
            return -1;
        }
        if (pfnCreate(&pEntry->pCodec) != 0)
        {
            delete pEntry;
            return -1;
        }
        *ppInstance = pEntry;
        return 0;
    }

    template <class TFree>
    static int Free(void* pInstance, TFree pfnFree)
    {
        TSharedCodecEntry* pEntry = static_cast<TSharedCodecEntry*>(pInstance);
        pfnFree(pEntry->pCodec);
        delete pEntry;
        return 0;
    }

    // Calls the codec under the entry's lock.
    template <class TFn, class... TArgs>
    static auto Locked(void* pInstance, TFn pfn, TArgs... args)
    {
        TSharedCodecEntry& rEntry = *static_cast<TSharedCodecEntry*>(pInstance);
        DAVUCriticalSectionScoped lock(*rEntry.critSect);
        return pfn(rEntry.pCodec, args...);
    }
};
