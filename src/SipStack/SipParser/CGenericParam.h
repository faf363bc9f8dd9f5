// One parameter (name and optional value) of a header value, a SIP URI or a tel URI, both held
// as tokens of one character set.
#pragma once

#include <stddef.h>

#include <new>

#include "Framework/Basic/Result.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CToken.h"

class CBlob;

class CGenericParam final
{
public:
    // The three sets a parameter may use; the values are those of the CToken sets.
    enum ECharSet
    {
        eCS_SIP_HEADER = CToken::eCS_SIPHEADER_PARAM,
        eCS_SIPURI_PARAM = CToken::eCS_SIPURI_PARAM,
        eCS_TELURI_PARAM = CToken::eCS_TELURI_PARAM
    };

    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    // Inline: a list's parse makes one per parameter.
    explicit CGenericParam(ECharSet eCharSet)
        : m_tokName(static_cast<CToken::ECharSet>(eCharSet), ""),
          m_tokValue(static_cast<CToken::ECharSet>(eCharSet), "")
    {
    }
    CGenericParam(ECharSet eCharSet, const CString& rstrName, const CString& rstrValue);
    CGenericParam(const CGenericParam& rOther);
    // Inline: the names are mostly shared words, which need no work.
    ~CGenericParam() = default;

    // Copies name and value texts; keeps this parameter's set.
    CGenericParam& operator=(const CGenericParam& rOther);
    bool operator==(const CGenericParam& rOther) const;
    bool operator!=(const CGenericParam& rOther) const { return !(*this == rOther); }

    const CToken& GetName() const { return m_tokName; }
    CToken& GetName() { return m_tokName; }
    // An empty value means a parameter without "=".
    const CToken& GetValue() const { return m_tokValue; }
    CToken& GetValue() { return m_tokValue; }
    CToken::ECharSet GetCharSet() const { return m_tokName.GetCharSet(); }

    void Reset();
    // Text that ends at pcEnd, which may hold NUL bytes in a quoted header-parameter value.
    QvResult Parse(const char*& rpcPos, const char* pcEnd);
    // NUL-terminated text.
    QvResult Parse(const char*& rpcPos);
    // Name, and "=" and the value when there is one; URI parameters are escaped.
    void Serialize(CBlob& rBlob) const;

    // A branch value of more than 7 characters that starts with "z9hG4bK" ignoring case.
    bool ViaBranchStartsWithMagicCookie() const;

private:
    bool IsHeaderParam() const { return m_tokName.GetCharSet() == CToken::eCS_SIPHEADER_PARAM; }

    CToken m_tokName;
    CToken m_tokValue;
};
