// An active object (a CEventDriven) owned by one holder: its release runs when the holder is reset
// or destroyed, and the holder is empty before it runs, as readers on other threads expect.
#pragma once

#include <memory>

struct SEventDrivenRelease
{
    template <class T>
    void operator()(T* pObject) const
    {
        pObject->Release();
    }
};

template <class T>
using CEventDrivenOwned = std::unique_ptr<T, SEventDrivenRelease>;
