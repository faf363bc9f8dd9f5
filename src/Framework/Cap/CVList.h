// List of T held through a vector of pointers: constant-time index access, and every element keeps
// its address for its whole life.
#pragma once

#include <new>

#include "Framework/Cap/CCompare.h"
#include "Framework/Cap/CVListBase.h"

// Adds the element type to the untyped base list: three virtual hooks construct, copy and destroy
// a T inside a raw block, while the base does the bookkeeping. Searches go through CompareVoid,
// which casts back to T and uses the function passed in, the stored one or QvCapDefaultCompare, in
// that order. Because the base reaches T only through the hooks, copying and final clearing are
// started from this class, while its hooks are in force.
template <class T>
class CVList : public CVListBase
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned elements are not supported");

public:
    typedef int (*PFNCompare)(const T& rA, const T& rB, void* opq);
    typedef SCapCompareParams<T> SCompareParams;

    explicit CVList(IAllocator* pAllocator = nullptr)
        : CVListBase(sizeof(T), pAllocator), m_stCompareParams{nullptr, nullptr}
    {
    }
    CVList(const CVList& rOther)
        : CVListBase(sizeof(T), rOther.GetAllocator()), m_stCompareParams(rOther.m_stCompareParams)
    {
        // The base cannot be copy-constructed, so the elements are copied here, where virtual
        // calls already reach this class's hooks.
        CVListBase::operator=(rOther);
    }
    CVList& operator=(const CVList& rOther)
    {
        // The base asserts on self-assignment, so that case is filtered out first.
        if (this != &rOther)
        {
            CVListBase::operator=(rOther);
            m_stCompareParams = rOther.m_stCompareParams;
        }
        return *this;
    }
    // The list must be emptied here: from the base destructor, Destruct would no longer reach
    // ~T().
    ~CVList() override { CVListBase::EraseAll(); }

    T* GetAt(unsigned uIndex) const { return static_cast<T*>(CVListBase::GetAt(uIndex)); }
    T& operator[](unsigned uIndex) const
    {
        QvAssert(uIndex < GetSize());
        return *GetAt(uIndex);
    }

    QvResult Insert(unsigned uPosition, unsigned uCount, const T* pElement)
    {
        return CVListBase::Insert(uPosition, uCount, pElement);
    }
    QvResult Insert(unsigned uPosition, const T& rElement) { return CVListBase::Insert(uPosition, 1, &rElement); }
    QvResult Append(const T& rElement) { return CVListBase::Insert(GetSize(), 1, &rElement); }

    unsigned Find(unsigned uStart, const T& rValue, PFNCompare pfnCompare = nullptr, void* opq = nullptr) const
    {
        // opq counts only together with pfnCompare; without a function the stored pair is used
        // whole.
        SCompareParams stParams = pfnCompare != nullptr ? SCompareParams{pfnCompare, opq} : m_stCompareParams;
        return CVListBase::Find(uStart, &rValue, &CVList::CompareVoid, &stParams);
    }

    void SetComparisonFunction(PFNCompare pfnCompare, void* opq) { m_stCompareParams = {pfnCompare, opq}; }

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
    // T() value-initialises, so a plain int element starts at 0.
    void Construct(void* pSlot) override { new (pSlot) T(); }
    void ConstructFrom(void* pSlot, const void* pSource) override { new (pSlot) T(*static_cast<const T*>(pSource)); }
    void Destruct(void* pSlot) override { static_cast<T*>(pSlot)->~T(); }

private:
    static int CompareVoid(const void* pA, const void* pB, void* opq)
    {
        return Compare(*static_cast<const T*>(pA), *static_cast<const T*>(pB), opq);
    }

    SCompareParams m_stCompareParams;
};
