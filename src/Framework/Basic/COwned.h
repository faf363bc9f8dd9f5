// An object owned by one holder: freed on every exit of the holder's scope. A function that takes
// ownership of an argument adopts it into a COwned on its first line and calls release() once,
// where the ownership really passes on; a member that owns is a COwned beside the CSharedPtr
// members that hold counted references.
#pragma once

#include <memory>

template <class T>
using COwned = std::unique_ptr<T>;

// An object whose Release() frees it (a synchronous socket, an active object the engine stops), or
// the one reference a getter handed (a voice-engine interface): owned alike, released on every
// exit of the holder's scope. A reset empties the holder before the release runs, as readers on
// other threads expect.
struct SReleaseDeleter
{
    template <class T>
    void operator()(T* pObject) const
    {
        pObject->Release();
    }
};
template <class T>
using COwnedByRelease = std::unique_ptr<T, SReleaseDeleter>;
