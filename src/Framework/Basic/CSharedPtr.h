// Holder of one reference on a component interface: the reference is released when the holder
// is reset or destroyed. I is any interface with AddIfRef and ReleaseIfRef, or with the pair its
// policy P names.
#pragma once

#include <cstddef>

#include "Framework/Basic/QvAssert.h"

// The reference families of the tree, one policy each: which call takes a reference and which
// drops it.
struct SIfRefPolicy
{
    template <class I>
    static void Add(I* p)
    {
        p->AddIfRef();
    }
    template <class I>
    static void Release(I* p)
    {
        p->ReleaseIfRef();
    }
};

// A request context service's hold on its owner (AddRcsRef / ReleaseRcsRef).
struct SRcsRefPolicy
{
    template <class I>
    static void Add(I* p)
    {
        p->AddRcsRef();
    }
    template <class I>
    static void Release(I* p)
    {
        p->ReleaseRcsRef();
    }
};

// An object's hold on itself that its outer (delegating) references do not see.
struct SSelfRefPolicy
{
    template <class I>
    static void Add(I* p)
    {
        p->AddSelfRef();
    }
    template <class I>
    static void Release(I* p)
    {
        p->ReleaseSelfRef();
    }
};

// Plain counted objects outside the component model (AddRef / ReleaseRef).
struct SRefPolicy
{
    template <class I>
    static void Add(I* p)
    {
        p->AddRef();
    }
    template <class I>
    static void Release(I* p)
    {
        p->ReleaseRef();
    }
};

// Counted values whose drop is Release (a SIP packet).
struct SRefReleasePolicy
{
    template <class I>
    static void Add(I* p)
    {
        p->AddRef();
    }
    template <class I>
    static void Release(I* p)
    {
        p->Release();
    }
};

template <class I, class P = SIfRefPolicy>
class CSharedPtr
{
public:
    CSharedPtr() : m_pObject(nullptr) {}
    // Adds a reference of its own; the caller keeps its reference.
    explicit CSharedPtr(I* pObject) : m_pObject(nullptr) { Reset(pObject); }
    CSharedPtr(const CSharedPtr& rOther) : m_pObject(nullptr) { Reset(rOther.m_pObject); }
    CSharedPtr(CSharedPtr&& rOther) noexcept : m_pObject(rOther.m_pObject) { rOther.m_pObject = nullptr; }
    ~CSharedPtr() { Reset(nullptr); }

    CSharedPtr& operator=(const CSharedPtr& rOther)
    {
        Reset(rOther.m_pObject);
        return *this;
    }
    CSharedPtr& operator=(CSharedPtr&& rOther) noexcept
    {
        if (this != &rOther)
        {
            I* pOld = m_pObject;
            m_pObject = rOther.m_pObject;
            rOther.m_pObject = nullptr;
            if (pOld != nullptr)
            {
                P::Release(pOld);
            }
        }
        return *this;
    }

    // Holds pObject with a new reference and releases the one held before (null allowed both
    // ways). The new reference comes first, so resetting to the object already held keeps it.
    void Reset(I* pObject)
    {
        if (pObject != nullptr)
        {
            P::Add(pObject);
        }
        I* pOld = m_pObject;
        m_pObject = pObject;
        if (pOld != nullptr)
        {
            P::Release(pOld);
        }
    }

    // The slot a query or a creation fills with a reference it hands over (its void** argument);
    // the reference held before is released first.
    void** Receive()
    {
        Reset(nullptr);
        return reinterpret_cast<void**>(&m_pObject);
    }

    // Gives up the held reference to the caller.
    I* Detach()
    {
        I* pObject = m_pObject;
        m_pObject = nullptr;
        return pObject;
    }

    I* operator->() const
    {
        QvAssert(m_pObject != NULL);
        return m_pObject;
    }

    I& operator*() const
    {
        QvAssert(m_pObject != NULL);
        return *m_pObject;
    }

    I* Get() const { return m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }
    bool operator==(std::nullptr_t) const { return m_pObject == nullptr; }

private:
    template <class P2, class I2>
    friend CSharedPtr<I2, P2> AdoptShared(I2* pObject);

    I* m_pObject;
};

// Holds named by their reference family.
template <class I>
using CRcsRefHold = CSharedPtr<I, SRcsRefPolicy>;
template <class I>
using CSelfRefHold = CSharedPtr<I, SSelfRefPolicy>;
template <class I>
using CRefHold = CSharedPtr<I, SRefPolicy>;
template <class I>
using CReleaseRefHold = CSharedPtr<I, SRefReleasePolicy>;

// Holds a reference the caller already has (the answer of a getter that adds one) without adding
// another.
template <class P = SIfRefPolicy, class I>
CSharedPtr<I, P> AdoptShared(I* pObject)
{
    CSharedPtr<I, P> sp;
    sp.m_pObject = pObject;
    return sp;
}
