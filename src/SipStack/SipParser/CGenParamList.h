// An ordered list of parameters that owns its members: parses, serializes and compares them by
// the rule of their set (plain equality for header parameters, the URI comparison rules for SIP
// and tel URI parameters).
#pragma once

#include <stddef.h>

#include <new>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"

class CBlob;
class CString;

class CGenParamList final
{
public:
    // 0: the text begins with the first parameter (a separator there is skipped anyway);
    // any other value: the text must begin with a separator.
    enum EStartWithSeparator
    {
        eNO_SEPARATOR_FIRST = 0,
        eSEPARATOR_FIRST = 1
    };

    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    // Inline, like the destructor: every header with parameters makes one, mostly holding one or two.
    CGenParamList() = default;
    CGenParamList(const CGenParamList& rOther);
    ~CGenParamList() { Reset(); }
    CGenParamList& operator=(const CGenParamList& rOther);

    // Takes ownership, adds at the end, returns the new count.
    unsigned int Append(CGenericParam* pParam);
    // Takes ownership; replaces the first parameter of the same name, or appends.
    void Set(CGenericParam* pParam);
    // Deletes every parameter of that name; true when one went.
    bool Remove(const CString& rstrName);
    bool Remove(unsigned int uIndex);
    // Inline: a list is mostly reset while still empty, before its parse.
    void Reset()
    {
        if (!m_vecpParam.IsEmpty())
        {
            DeleteAll();
        }
    }

    // Index of the first parameter of that name (the name token's case rule); the count when
    // there is none.
    unsigned int FindIndex(const char* pszName) const;
    unsigned int FindIndex(const CString& rstrName) const;
    // The parameter at the index, or null.
    CGenericParam* InternalGetAt(unsigned int uIndex) const;
    // Parameters parsed from now on are made in the block (a received message's header block,
    // which must live as long as this list does; null: the heap).
    void SetParamBlock(CSipHeaderBlock* pBlock) { m_pBlock = pBlock; }
    bool IsEmpty() const { return m_vecpParam.IsEmpty(); }
    unsigned int GetSize() const { return m_vecpParam.GetSize(); }

    // Text that ends at pcEnd, which may hold NUL bytes in quoted header-parameter values.
    QvResult Parse(CGenericParam::ECharSet eCharSet, const char*& rpcPos, const char* pcEnd, EStartWithSeparator eStart,
                   char cSeparator);
    // NUL-terminated text.
    QvResult Parse(CGenericParam::ECharSet eCharSet, const char*& rpcPos, EStartWithSeparator eStart, char cSeparator);
    void Serialize(CBlob& rBlob, char cSeparator) const;

    bool operator==(const CGenParamList& rOther) const;
    bool operator!=(const CGenParamList& rOther) const { return !(*this == rOther); }
    // Every parameter of rL1 passes against rL2 by the URI rules of the set.
    static bool CompareUriParamList(const CGenParamList& rL1, const CGenParamList& rL2, CToken::ECharSet eCharSet);

private:
    // Deletes every parameter; the list is empty afterwards.
    void DeleteAll();
    // Parse of a list of header parameters (bHEADER) or of URI parameters.
    template <bool bHEADER>
    QvResult ParseIn(CGenericParam::ECharSet eCharSet, const char*& rpcPos, const char* pcEnd,
                     EStartWithSeparator eStart, char cSeparator);

    // The parameters in order: the first few in place, more in one array taken from the block of
    // the message being parsed on this thread while it has room, else from the heap.
    class CSlots
    {
    public:
        CSlots() = default;
        ~CSlots()
        {
            if (m_ppSlots != m_apInPlace)
            {
                CSipHeaderBlock::Free(m_ppSlots);
            }
        }
        CSlots(const CSlots&) = delete;
        CSlots& operator=(const CSlots&) = delete;

        unsigned int GetSize() const { return m_uSize; }
        unsigned int GetCapacity() const { return m_uCapacity; }
        bool IsEmpty() const { return m_uSize == 0; }
        // Null past the end.
        CGenericParam** GetAt(unsigned int uIndex) { return uIndex < m_uSize ? m_ppSlots + uIndex : nullptr; }
        CGenericParam* const* GetAt(unsigned int uIndex) const
        {
            return uIndex < m_uSize ? m_ppSlots + uIndex : nullptr;
        }
        // Inline: a list's parse appends every parameter it makes.
        QvResult Append(CGenericParam* pParam)
        {
            if (m_uSize == m_uCapacity)
            {
                return GrowAndAppend(pParam);
            }
            m_ppSlots[m_uSize++] = pParam;
            return resS_OK;
        }
        void Erase(unsigned int uIndex, unsigned int uCount);
        void EraseAll() { m_uSize = 0; }
        QvResult ReserveCapacity(unsigned int uCapacity);

    private:
        QvResult GrowAndAppend(CGenericParam* pParam);

        static constexpr unsigned int uIN_PLACE = 4;
        CGenericParam* m_apInPlace[uIN_PLACE] = {};
        CGenericParam** m_ppSlots = m_apInPlace;
        unsigned int m_uSize = 0;
        unsigned int m_uCapacity = uIN_PLACE;
    };

    CSlots m_vecpParam;
    // Where parsed parameters are made (null: the heap); never copied with the list.
    CSipHeaderBlock* m_pBlock = nullptr;
};
