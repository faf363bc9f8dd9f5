// Small helpers shared by the components' sources: interface queries, copies of message bodies
// and the capability headers their requests carry.
#pragma once

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace SceCoreComponents
{
constexpr unsigned int uCAPABILITY_HEADERS = CSceSipCapabilities::uHEADER_ALL;

// The index of the holder of p in rlst; rlst's size when p is null or not there.
template <class T, class P>
unsigned int IndexOfHeld(const CList<CSharedPtr<T, P>>& rlst, const T* p)
{
    unsigned int uIndex = 0;
    while (uIndex < rlst.GetSize() && (p == nullptr || rlst[uIndex].Get() != p))
    {
        ++uIndex;
    }
    return uIndex;
}

// The typed slot a getter's T** argument fills with the reference it hands over.
template <class T>
T** TypedSlot(CSharedPtr<T>& rsp)
{
    return reinterpret_cast<T**>(rsp.Receive());
}

inline CSipMessageBody* CopyBody(const CSipMessageBody* pBody)
{
    return pBody != nullptr ? new (std::nothrow) CSipMessageBody(*pBody) : nullptr;
}
}  // namespace SceCoreComponents
