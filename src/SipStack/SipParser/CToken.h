// A grammar token of a SIP message: a string bound to one of eight character sets. The set
// decides which characters the token may hold when parsed, whether percent escapes apply and
// whether comparisons ignore letter case.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

class CBlob;

class CToken : public CString
{
public:
    enum ECharSet
    {
        eCS_SIP_HEADER = 0,
        eCS_SIPURI_USER = 1,
        eCS_SIPURI_PASSWORD = 2,
        eCS_SIPURI_PARAM = 3,
        eCS_SIPURI_HEADER = 4,
        eCS_TELURI_TELEPHONE_SUBSCRIBER = 5,
        eCS_TELURI_PARAM = 6,
        eCS_SIPHEADER_PARAM = 7
    };

    // One row per set: its flag table, whether it compares case-sensitively and whether
    // percent escapes apply.
    struct STokenData
    {
        bool* pabCharSet;
        uint8_t bCaseSensitive;
        uint8_t bEscaped;
    };

    CToken(ECharSet eCharSet, const char* pszText) : CString(pszText), m_eCharSet(eCharSet) {}
    CToken(ECharSet eCharSet, const CString& rstrText) : CString(rstrText), m_eCharSet(eCharSet) {}
    CToken(ECharSet eCharSet, const char* pcText, uint16_t uLength);
    CToken(const CToken& rOther) : CString(rOther), m_eCharSet(rOther.m_eCharSet) {}
    ~CToken() override = default;

    // Assignments replace the text and keep this token's set.
    CToken& operator=(const char* pszText)
    {
        CString::operator=(pszText);
        return *this;
    }
    CToken& operator=(const CString& rstrText)
    {
        CString::operator=(rstrText);
        return *this;
    }
    CToken& operator=(const CToken& rOther)
    {
        if (this != &rOther)
        {
            CString::operator=(static_cast<const CString&>(rOther));
        }
        return *this;
    }
    CToken& operator=(unsigned int uValue);
    CToken& operator=(unsigned long long uValue);

    // Comparisons look at the whole text, length included, so a token holding an escaped NUL
    // never equals its prefix.
    bool operator==(const char* pszText) const;
    bool operator!=(const char* pszText) const { return !(*this == pszText); }
    bool operator==(const CString& rstrText) const;
    bool operator==(const CToken& rOther) const;
    bool operator!=(const CToken& rOther) const { return !(*this == rOther); }
    // Orders by set, then by text (the key order of token-keyed maps).
    bool operator<(const CToken& rOther) const;

    ECharSet GetCharSet() const { return m_eCharSet; }

    QvResult Parse(const char*& rpcPos);
    void Serialize(CBlob& rBlob) const;

    bool IsUint16() const;
    bool IsUint32() const;
    bool IsUint64() const;
    QvResult GetUint16(uint16_t& ruValue) const;
    QvResult GetUint32(unsigned int& ruValue) const;
    QvResult GetUint64(unsigned long long& ruValue) const;
    // A decimal fraction as value / divisor with trailing zeros removed ("0.50" gives 5 and 10).
    QvResult GetFloat(int& rnValue, unsigned int& ruDivisor) const;

    bool IsUnsignedIntegerSmallerOrEqual(const char* pszMaximum) const;
    bool IsSignedIntegerSmallerOrEqual(const char* pszMaximum) const;

    // The first position from pcStart whose character is not in this token's set.
    const char* FindTokenEnd(const char* pcStart) const;

    // Allows or forbids one character in one set, for every parse that starts afterwards.
    [[nodiscard]] static QvResult SetParserGrammar(unsigned int uCharacter, bool bAllowed, ECharSet eCharSet);
    // Whether the set of header names is the one built in: every name of the header table is then
    // known to be made of its characters, and the colon is not one.
    static bool IsHeaderNameSetAsBuilt() { return !ms_bHeaderNameSetChanged; }

    // Whether the byte is a member of the set. The sets cover every byte value: bytes from 0x80
    // up never are members, and neither is NUL (SetParserGrammar keeps it out): it ends the text
    // being parsed.
    static bool IsInCharSet(char c, ECharSet eCharSet)
    {
        return ms_astTokenData[eCharSet].pabCharSet[static_cast<unsigned char>(c)];
    }
    static bool IsCaseSensitive(ECharSet eCharSet) { return ms_astTokenData[eCharSet].bCaseSensitive != 0; }
    static bool IsEscaped(ECharSet eCharSet) { return ms_astTokenData[eCharSet].bEscaped != 0; }

    // Equality of two byte ranges, ignoring ASCII letter case.
    static bool IsEqualNoCase(const char* pcA, unsigned int uLengthA, const char* pcB, unsigned int uLengthB);

    static bool ms_abCS_SIP_HEADER[256];
    static bool ms_abCS_SIPURI_USER[256];
    static bool ms_abCS_SIPURI_PASSWORD[256];
    static bool ms_abCS_SIPURI_PARAM[256];
    static bool ms_abCS_SIPURI_HEADER[256];
    static bool ms_abCS_TELURI_TELEPHONE_SUBSCRIBER[256];
    static bool ms_abCS_SIP_HEADER_PARAM[256];
    static const STokenData ms_astTokenData[8];

private:
    static bool ms_bHeaderNameSetChanged;
    bool IsTextEqual(const char* pcText, unsigned int uLength) const;

    ECharSet m_eCharSet;
};
