// A list that owns its parameters (one of the "crypto" attribute's key or session parameter lists):
// copying copies every parameter, comparing compares them in order.
#pragma once

#include <new>

#include "Sdp/SdpParser/CSdpParser.h"

template <typename TParam>
class CSdpOwnedParamList : public CSdpParser
{
public:
    CSdpOwnedParamList() {}
    CSdpOwnedParamList(const CSdpOwnedParamList& rOther) : CSdpParser(rOther) { *this = rOther; }
    CSdpOwnedParamList& operator=(const CSdpOwnedParamList& rOther)
    {
        if (this != &rOther)
        {
            CSdpParser::operator=(rOther);
            Reset();
            for (unsigned u = 0; u < rOther.GetSize(); ++u)
            {
                TParam* pCopy = new (std::nothrow) TParam(*rOther[u]);
                if (pCopy != nullptr)
                {
                    Append(pCopy);
                }
            }
        }
        return *this;
    }
    ~CSdpOwnedParamList() override { DeleteAll(m_vecpParams); }

    void Reset() override { DeleteAll(m_vecpParams); }
    bool operator==(const CSdpOwnedParamList& rOther) const
    {
        if (GetSize() != rOther.GetSize())
        {
            return false;
        }
        for (unsigned u = 0; u < GetSize(); ++u)
        {
            if (*m_vecpParams[u] != *rOther.m_vecpParams[u])
            {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const CSdpOwnedParamList& rOther) const { return !(*this == rOther); }

    TParam* operator[](unsigned uIndex) { return uIndex < GetSize() ? m_vecpParams[uIndex] : nullptr; }
    const TParam* operator[](unsigned uIndex) const { return uIndex < GetSize() ? m_vecpParams[uIndex] : nullptr; }
    // Takes ownership; returns the new count.
    unsigned Append(TParam* pParam)
    {
        if (pParam != nullptr && QV_FAILED(QvCapAppendGrowing(m_vecpParams, pParam)))
        {
            delete pParam;
        }
        return GetSize();
    }
    unsigned GetSize() const { return m_vecpParams.GetSize(); }

protected:
    CVector<TParam*> m_vecpParams;
};
