/*
 * Keeps two things in step: a vector of element pointers and a pool of equally sized blocks that
 * the elements live in. Inserting reserves room in both, opens null entries in the vector, then
 * pops a block for each and constructs the element through the virtual hooks; erasing destroys the
 * element, pushes its block back and closes the gap. Only pointers shift, so growing or reordering
 * the list copies no elements. A derived class must supply the hooks and empty the list in its own
 * destructor.
 */
#include "Framework/Cap/CVListBase.h"

#include "Framework/Basic/QvAssert.h"

// The pointer vector runs without hooks, so its default fill is zero bytes, and without an
// allocator, so pAllocator serves only the element blocks.
CVListBase::CVListBase(unsigned uSizeOfType, IAllocator* pAllocator)
    : m_blockAllocator(uSizeOfType, pAllocator), m_uSizeOfType(uSizeOfType), m_vecpElements(false, nullptr)
{
}

CVListBase::~CVListBase()
{
    EraseAll();
}

void CVListBase::Construct(void* /*pSlot*/)
{
    QvAssert(0);
}

void CVListBase::ConstructFrom(void* /*pSlot*/, const void* /*pSource*/)
{
    QvAssert(0);
}

void CVListBase::Destruct(void* /*pSlot*/)
{
    QvAssert(0);
}

QvResult CVListBase::ReserveCapacity(unsigned uCapacity)
{
    const QvResult res = m_vecpElements.ReserveCapacity(uCapacity);
    if (QV_FAILED(res))
    {
        return res;
    }
    // With room for 10 pointers and 4 elements, 6 free blocks are requested. If that fails, the
    // larger pointer capacity stays.
    return m_blockAllocator.Reserve(m_vecpElements.GetCapacity() - m_vecpElements.GetSize()) ? resS_OK
                                                                                             : resFE_OUT_OF_MEMORY;
}

QvResult CVListBase::ReduceCapacity(unsigned uCapacity)
{
    const QvResult res = m_vecpElements.ReduceCapacity(uCapacity);
    if (QV_SUCCEEDED(res))
    {
        m_blockAllocator.Reduce(m_vecpElements.GetCapacity() - m_vecpElements.GetSize());
    }
    return res;
}

QvResult CVListBase::Insert(unsigned uPosition, unsigned uCount, const void* pElement)
{
    if (uPosition > GetSize())
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uCount == 0)
    {
        return resS_OK;
    }
    // Room for the pointers first: a locked capacity refuses before anything is taken.
    if (static_cast<uint64_t>(GetSize()) + uCount > 0xFFFFFFFFu)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = m_vecpElements.ReserveCapacity(GetSize() + uCount);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (!m_blockAllocator.Reserve(uCount))
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Opens null entries: inserting 2 at position 1 turns {a, b, c} into {a, null, null, b, c},
    // and the loop then fills them.
    res = m_vecpElements.Insert(uPosition, uCount, nullptr);
    if (QV_FAILED(res))
    {
        return res;
    }
    // Element blocks never move, so pElement may be an element of this list.
    for (unsigned u = 0; u < uCount; ++u)
    {
        // Not tested for null, as the successful Reserve has already secured uCount blocks.
        void* pBlock = m_blockAllocator.Pop();
        if (pElement != nullptr)
        {
            ConstructFrom(pBlock, pElement);
        }
        else
        {
            Construct(pBlock);
        }
        m_vecpElements[uPosition + u] = pBlock;
    }
    return resS_OK;
}

void CVListBase::Erase(unsigned uFirst, unsigned uCount)
{
    const unsigned uSize = GetSize();
    if (uFirst >= uSize || uCount == 0)
    {
        return;
    }
    // Compared by subtraction, since uFirst + uCount could wrap.
    if (uCount > uSize - uFirst)
    {
        uCount = uSize - uFirst;
    }
    for (unsigned u = uFirst; u < uFirst + uCount; ++u)
    {
        void* pBlock = m_vecpElements[u];
        Destruct(pBlock);
        m_blockAllocator.Push(pBlock);
    }
    m_vecpElements.Erase(uFirst, uCount);
}

void CVListBase::EraseAll()
{
    Erase(0, GetSize());
}

unsigned CVListBase::Find(unsigned uStart, const void* pValue, PFNCompare pfnCompare, void* opq) const
{
    QvAssert(pfnCompare != NULL);
    const unsigned uSize = GetSize();
    if (pfnCompare == nullptr)
    {
        return uSize;
    }
    for (unsigned u = uStart; u < uSize; ++u)
    {
        if (pfnCompare(m_vecpElements[u], pValue, opq) == 0)
        {
            return u;
        }
    }
    return uSize;
}

void* CVListBase::GetAt(unsigned uIndex) const
{
    void* const* ppElement = m_vecpElements.GetAt(uIndex);
    return ppElement != nullptr ? *ppElement : nullptr;
}

CVListBase& CVListBase::operator=(const CVListBase& rVListBase)
{
    QvAssert(this != &rVListBase);
    if (this == &rVListBase)
    {
        return *this;
    }
    QvAssert(m_uSizeOfType == rVListBase.m_uSizeOfType);
    if (m_uSizeOfType != rVListBase.m_uSizeOfType)
    {
        return *this;
    }
    QvAssert(GetLockCapacity() == 0 || rVListBase.GetSize() <= GetCapacity());
    if (!(GetLockCapacity() == 0 || rVListBase.GetSize() <= GetCapacity()))
    {
        return *this;
    }
    const unsigned uSize = rVListBase.GetSize();
    // Reserved before the old elements go, so a failure here leaves them in place. With 3
    // elements, capacity 5 and 4 to copy, 2 free blocks are requested and erasing gives back 3
    // more.
    if (QV_FAILED(ReserveCapacity(uSize)))
    {
        return *this;
    }
    EraseAll();
    if (QV_FAILED(m_vecpElements.Insert(0, uSize, nullptr)))
    {
        return *this;
    }
    for (unsigned u = 0; u < uSize; ++u)
    {
        void* pBlock = m_blockAllocator.Pop();
        if (pBlock == nullptr)
        {
            // Out of memory: keep only the elements made so far.
            m_vecpElements.Erase(u, uSize - u);
            break;
        }
        ConstructFrom(pBlock, rVListBase.GetAt(u));
        m_vecpElements[u] = pBlock;
    }
    return *this;
}
