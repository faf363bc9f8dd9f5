// Last-in first-out adapter over a sequence container (CList, CVList or CVector of T).
#pragma once

#include "Framework/Cap/CList.h"

template <class T, class C = CList<T>>
class CStack
{
public:
    CStack() {}
    explicit CStack(IAllocator* pAllocator) : m_Container(pAllocator) {}

    QvResult Push(const T& rElement) { return m_Container.Insert(m_Container.GetSize(), 1, &rElement); }
    // Removes the top element; nothing when empty.
    void Pop()
    {
        if (!m_Container.IsEmpty())
        {
            m_Container.Erase(m_Container.GetSize() - 1, 1);
        }
    }
    // The top element, or null when empty.
    T* Top() { return m_Container.IsEmpty() ? nullptr : m_Container.GetAt(m_Container.GetSize() - 1); }
    const T* Top() const { return m_Container.IsEmpty() ? nullptr : m_Container.GetAt(m_Container.GetSize() - 1); }
    unsigned GetSize() const { return m_Container.GetSize(); }
    bool IsEmpty() const { return m_Container.IsEmpty(); }
    void EraseAll() { m_Container.Erase(0, m_Container.GetSize()); }
    C& GetContainer() { return m_Container; }
    const C& GetContainer() const { return m_Container; }

private:
    C m_Container;
};
