// Lets a type without ordering be held by the containers, which then always get an explicit
// comparison: the operators here report their use and fall back to address order.
#pragma once

#include "Framework/Basic/QvAssert.h"

template <class T>
class CUncmp : public T
{
public:
    CUncmp() : T() {}
    CUncmp(const T& rOther) : T(rOther) {}

    bool operator<(const CUncmp& rOther) const
    {
        QvAssert(false);
        return Address(this) < Address(&rOther);
    }
    bool operator!=(const CUncmp& rOther) const
    {
        QvAssert(false);
        return this != &rOther;
    }

private:
    static unsigned long long Address(const void* p) { return reinterpret_cast<unsigned long long>(p); }
};
