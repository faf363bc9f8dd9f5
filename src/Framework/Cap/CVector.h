// Contiguous array of T that grows to exactly the size it needs and can sort and search.
#pragma once

#include <new>
#include <type_traits>

#include "Framework/Cap/CCompare.h"
#include "Framework/Cap/CVectorBase.h"

// Gives the byte-oriented CVectorBase a typed face: calls are forwarded with casts to and from T,
// and in hook mode the base calls back to construct, copy and destroy each element. In byte mode
// the base copies memory and fills with zeros instead, so the hooks stay idle. Comparisons travel
// as a function and its opq packed into a local SCompareParams, which CompareVoid hands on to
// Compare. Elements sit directly in the storage, so their addresses can change whenever the vector
// grows, shrinks or shifts.
template <class K, class V, class C>
class CMap;

// Inheritance is protected, so callers cannot use the untyped void pointer calls directly, only
// the wrappers and the names re-exported below.
template <class T>
class CVector : protected CVectorBase
{
    // Storage may come from malloc, which aligns for max_align_t and no further.
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned elements are not supported");

public:
    // Zero means equal; Sort moves rA behind rB on a positive result.
    typedef int (*PFNCompare)(const T& rA, const T& rB, void* opq);
    typedef SCapCompareParams<T> SCompareParams;

    explicit CVector(IAllocator* pAllocator = nullptr)
        : CVectorBase(sizeof(T), true, pAllocator), m_stCompareParams{nullptr, nullptr}
    {
    }
    // bUseVirtual false keeps the elements as plain bytes (memcpy, zero fill): only for trivial T.
    CVector(bool bUseVirtual, IAllocator* pAllocator)
        : CVectorBase(sizeof(T), bUseVirtual, pAllocator), m_stCompareParams{nullptr, nullptr}
    {
    }
    CVector(const CVector& rOther) : CVectorBase(rOther), m_stCompareParams(rOther.m_stCompareParams)
    {
        // While the base constructor ran, virtual calls could not reach this class, so it copied
        // elements only in byte mode. With hooks it has just reserved the capacity, and the
        // elements follow here.
        if (UsesHooks())
        {
            CVectorBase::operator=(rOther);
        }
    }
    CVector& operator=(const CVector& rOther)
    {
        if (this != &rOther)
        {
            CVectorBase::operator=(rOther);
            m_stCompareParams = rOther.m_stCompareParams;
        }
        return *this;
    }
    // Elements must go while Destruct still reaches ~T(); the base destructor then finds the
    // vector empty and releases the storage.
    ~CVector() override { CVectorBase::EraseAll(); }

    using CVectorBase::EraseAll;
    using CVectorBase::GetCapacity;
    using CVectorBase::GetLockCapacity;
    using CVectorBase::GetSize;
    using CVectorBase::IsEmpty;
    using CVectorBase::LockCapacity;
    using CVectorBase::ReduceCapacity;
    using CVectorBase::ReserveCapacity;
    using CVectorBase::Swap;
    using CVectorBase::UnlockCapacity;

    // Element address, or null beyond the size.
    T* GetAt(unsigned uIndex) { return static_cast<T*>(CVectorBase::GetAt(uIndex)); }
    const T* GetAt(unsigned uIndex) const { return static_cast<const T*>(CVectorBase::GetAt(uIndex)); }
    T& operator[](unsigned uIndex)
    {
        QvAssert(uIndex < GetSize());
        return *GetAt(uIndex);
    }
    const T& operator[](unsigned uIndex) const
    {
        QvAssert(uIndex < GetSize());
        return *GetAt(uIndex);
    }
    // First element of the contiguous storage (null while there is none).
    T* GetData() { return GetSize() != 0 ? GetAt(0) : nullptr; }
    const T* GetData() const { return GetSize() != 0 ? GetAt(0) : nullptr; }

    // uCount copies of *pElement (default-constructed when null) before uPosition. The value may be
    // an element of this vector.
    QvResult Insert(unsigned uPosition, unsigned uCount, const T* pElement)
    {
        return CVectorBase::Insert(uPosition, uCount, pElement);
    }
    QvResult Insert(unsigned uPosition, const T& rElement) { return CVectorBase::Insert(uPosition, 1, &rElement); }
    QvResult Append(const T& rElement)
    {
        // Trivially copyable elements need no hook, so they are written straight into a slot at
        // the end when one is given; otherwise Insert does the work, including growth.
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            // Copied first: the element may be one of this vector's own.
            const T copy = rElement;
            void* const pSlot = CVectorBase::TakeSlotAtEnd();
            if (pSlot != nullptr)
            {
                new (pSlot) T(copy);
                return resS_OK;
            }
        }
        return CVectorBase::Insert(GetSize(), 1, &rElement);
    }
    // Unconstructed slot for the caller to construct in place.
    void* Allocate(unsigned uPosition) { return CVectorBase::Allocate(uPosition); }
    void Erase(unsigned uFirst, unsigned uCount) { CVectorBase::Erase(uFirst, uCount); }
    // Takes the elements out of rSource, which ends up empty but keeps its capacity.
    QvResult Merge(unsigned uPosition, CVector& rSource) { return CVectorBase::Merge(uPosition, rSource); }

    unsigned Find(unsigned uStart, const T& rValue, PFNCompare pfnCompare = nullptr, void* opq = nullptr) const
    {
        // Lives on the stack for this one search; CompareVoid gets its address as opq.
        SCompareParams stParams = Pick(pfnCompare, opq);
        return CVectorBase::Find(uStart, &rValue, &CVector::CompareVoid, &stParams);
    }
    // The elements must already be in the order of the same comparison. Returns the size when
    // nothing matches.
    unsigned FindSorted(const T& rValue, PFNCompare pfnCompare = nullptr, void* opq = nullptr) const
    {
        SCompareParams stParams = Pick(pfnCompare, opq);
        return CVectorBase::FindSorted(&rValue, &CVector::CompareVoid, &stParams);
    }
    // An equal element does not stop the insertion, so duplicates are kept; AllocateSorted refuses
    // them instead.
    QvResult InsertSorted(const T& rElement, PFNCompare pfnCompare = nullptr, void* opq = nullptr)
    {
        SCompareParams stParams = Pick(pfnCompare, opq);
        return CVectorBase::InsertSorted(&rElement, &CVector::CompareVoid, &stParams);
    }
    // On success the slot is already counted in the size but holds no T yet, so the caller must
    // construct one there before using the vector again.
    QvResult AllocateSorted(const T& rValue, void** ppAllocatedZone, PFNCompare pfnCompare = nullptr,
                            void* opq = nullptr)
    {
        SCompareParams stParams = Pick(pfnCompare, opq);
        return CVectorBase::AllocateSorted(&rValue, &CVector::CompareVoid, &stParams, ppAllocatedZone);
    }
    void Sort(PFNCompare pfnCompare = nullptr, void* opq = nullptr)
    {
        SCompareParams stParams = Pick(pfnCompare, opq);
        CVectorBase::Sort(&CVector::CompareVoid, &stParams);
    }

    // Default comparison used when an operation is given none.
    void SetComparisonFunction(PFNCompare pfnCompare, void* opq) { m_stCompareParams = {pfnCompare, opq}; }

    // Element-wise equality when T can be compared, byte equality otherwise.
    bool operator==(const CVector& rOther) const
    {
        // Decided at compile time: a T with a usable != is compared through it, even in byte mode.
        if constexpr (requires(const T& a, const T& b) { static_cast<bool>(a != b); })
        {
            if (this == &rOther)
            {
                return true;
            }
            if (GetSize() != rOther.GetSize())
            {
                return false;
            }
            for (unsigned u = 0; u < GetSize(); ++u)
            {
                if (*GetAt(u) != *rOther.GetAt(u))
                {
                    return false;
                }
            }
            return true;
        }
        else
        {
            return CVectorBase::operator==(rOther);
        }
    }
    bool operator!=(const CVector& rOther) const { return !(*this == rOther); }

    // Static comparison: the given function when set, else T's operators.
    static int Compare(const T& rA, const T& rB, void* opq)
    {
        const SCompareParams* pstParams = static_cast<const SCompareParams*>(opq);
        if (pstParams != nullptr && pstParams->m_pfnCompare != nullptr)
        {
            return pstParams->m_pfnCompare(rA, rB, pstParams->m_opq);
        }
        return QvCapDefaultCompare(rA, rB);
    }

protected:
    // T() value-initialises, so an int starts at 0, the same as the zero fill of byte mode.
    void Construct(void* pSlot) override { new (pSlot) T(); }
    void ConstructFrom(void* pSlot, const void* pSource) override { new (pSlot) T(*static_cast<const T*>(pSource)); }
    void Destruct(void* pSlot) override { static_cast<T*>(pSlot)->~T(); }

private:
    template <class, class, class>
    friend class CMap;

    bool UsesHooks() const { return CVectorBase::UsesHooks(); }
    // The function and its opq are chosen as a pair: an opq passed without a function is ignored.
    SCompareParams Pick(PFNCompare pfnCompare, void* opq) const
    {
        if (pfnCompare != nullptr)
        {
            return SCompareParams{pfnCompare, opq};
        }
        return m_stCompareParams;
    }
    static int CompareVoid(const void* pA, const void* pB, void* opq)
    {
        return Compare(*static_cast<const T*>(pA), *static_cast<const T*>(pB), opq);
    }

    SCompareParams m_stCompareParams;
};
