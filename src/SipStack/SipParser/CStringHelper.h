// Static helpers shared by the SIP parsers: linear white space and line folding, quoted strings
// and quoted pairs, number checks, percent escapes and the small constants of the syntax.
#pragma once

#include <cstdint>
#include <cstring>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/SipParserResult.h"

class CBlob;

class CStringHelper
{
public:
    // Equality of two byte ranges of one length; short ones (words, methods, option tags, header
    // names) without a library call: overlapping loads of the widest size that fits read no byte
    // outside either range.
    [[gnu::always_inline]] static inline bool IsSameBytes(const char* pcA, const char* pcB, size_t uLength)
    {
        if (uLength > 32)
        {
            return memcmp(pcA, pcB, uLength) == 0;
        }
        if (uLength >= 8)
        {
            uint64_t uDiff = 0;
            for (size_t i = 0; i + 8 < uLength; i += 8)
            {
                uDiff |= Load<uint64_t>(pcA + i) ^ Load<uint64_t>(pcB + i);
            }
            return (uDiff | (Load<uint64_t>(pcA + uLength - 8) ^ Load<uint64_t>(pcB + uLength - 8))) == 0;
        }
        if (uLength >= 4)
        {
            return HaveSameEnds<uint32_t>(pcA, pcB, uLength);
        }
        // First, middle and last byte cover every byte of 1 to 3.
        return uLength == 0 ||
               (pcA[0] == pcB[0] && pcA[uLength / 2] == pcB[uLength / 2] && pcA[uLength - 1] == pcB[uLength - 1]);
    }
    // The first byte at or after pc that rbPasses refuses. Four bytes a round: a byte is read only
    // after the one before it passed, so a test that refuses NUL never reads past the text.
    template <class TTest>
    [[gnu::always_inline]] static inline const char* SkipPassing(const char* pc, const TTest& rbPasses)
    {
        while (true)
        {
            if (!rbPasses(static_cast<unsigned char>(pc[0])))
            {
                return pc;
            }
            if (!rbPasses(static_cast<unsigned char>(pc[1])))
            {
                return pc + 1;
            }
            if (!rbPasses(static_cast<unsigned char>(pc[2])))
            {
                return pc + 2;
            }
            if (!rbPasses(static_cast<unsigned char>(pc[3])))
            {
                return pc + 3;
            }
            pc += 4;
        }
    }
    // Host-port parsing: whether linear white space may stand around the port's colon.
    enum EAllowLws
    {
        eLWS_NOT_ALLOWED = 0,
        eLWS_ALLOWED = 1
    };

    static const char ms_cCR;
    static const char ms_cLF;
    static const char ms_cSP;
    static const char ms_cTAB;
    static const char ms_cNUL;
    static const char* const ms_pszCRLF;
    static const char* const ms_pszDOUBLECRLF;
    static const char* const ms_pszDASHBOUNDARY;

    static bool IsDigit(const char* pszText);
    static bool IsHexadecimal(const char* pszText);
    static bool IsFloat(const char* pszText);
    static bool IsNumeric(const char* pszText);

    // CR LF not followed by a blank (a CR LF followed by a blank is a line fold). Inline: it is
    // asked at every value's end.
    static bool IsLineTerminator(const char* pcPos)
    {
        QvAssert(pcPos != nullptr);
        return pcPos != nullptr && pcPos[0] == '\r' && pcPos[1] == '\n' && pcPos[2] != ' ' && pcPos[2] != '\t';
    }
    static unsigned int SkipWSP(const char*& rpcPos);
    // Length of the linear white space at the position, 0 when none.
    // Inline: most positions hold a visible character and need no call.
    static unsigned int IsLWS(const char* pcPos)
    {
        if (pcPos != nullptr && static_cast<unsigned char>(*pcPos) > ' ')
        {
            return 0;
        }
        return MeasureLWS(pcPos);
    }
    // Advances over linear white space: 0 at the end of the text, data-follows otherwise.
    // Inline: most positions hold a visible character or the end of the text and need no call.
    static QvResult SkipLWS(const char*& rpcPos)
    {
        if (rpcPos != nullptr)
        {
            const unsigned char uc = static_cast<unsigned char>(*rpcPos);
            if (uc > ' ')
            {
                return resS_SIPPARSER_DATA_FOLLOWS;
            }
            if (uc == '\0')
            {
                return resS_OK;
            }
        }
        return SkipLWSAt(rpcPos);
    }
    // Steps over the expected character and the white space after it.
    static QvResult SkipToData(const char*& rpcPos, char cExpected);

    // "%" and two lower-case hexadecimal digits, NUL-terminated, into a 4-byte buffer.
    static void EscapeChar(char c, char* pszBuffer);
    // Decodes the escape at the cursor (tested with QvStringHelperIsEscaped) and steps over it.
    static char GetEscaped(const char*& rpcPos);

    // Number of characters of the qdtext unit at the position, 0 when there is none.
    static unsigned int IsQdText(const char* pcPos);
    static bool IsQuotedPair(const char* pcPos);
    // The same within text that ends at pcEnd, where the quoted character may be a NUL byte.
    static bool IsQuotedPair(const char* pcPos, const char* pcEnd);
    static bool IsStringQdTextOrQuotedPair(const CString& rstrText);
    // A quoted string (quotes included) becomes its content, quoted pairs resolved.
    static QvResult QuotedStringToString(CString& rstrText);

    // Deletes every "(", ")", "." and "-".
    static void RemoveVisualSeparators(CString& rstrText);
    // Replaces control bytes (other than tab, CR, LF) and bytes from 0x80 up by ".".
    static void AdaptForDisplay(CString& rstrText);
    static QvResult ConvertFromHexAscii(const CString& rstrAscii, CBlob& rBlob);

    // Replaces the text by exactly uLength bytes (NUL bytes included); resFE_INVALID_ARGUMENT
    // beyond the 65535 characters a string holds. Inline: nearly every parsed value is assigned
    // this way, from text that does not lie in the string.
    static QvResult AssignText(CString& rstrText, const char* pcText, unsigned int uLength)
    {
        const char* const pcOwn = rstrText.CStr();
        if (uLength != 0 && pcText < pcOwn + rstrText.GetCapacity() + 2 && pcText + uLength > pcOwn)
        {
            return AssignOwnText(rstrText, pcText, uLength);
        }
        return rstrText.Assign(pcText, uLength);
    }
    // Appends exactly uLength bytes (NUL bytes included, never measured up to a NUL);
    // resFE_INVALID_ARGUMENT when the result would not fit in a string, which is then unchanged.
    static QvResult AppendText(CString& rstrText, const char* pcText, unsigned int uLength);
    // Appends the whole string, NUL bytes included.
    static void AppendText(CBlob& rBlob, const CString& rstrText);
    static void AppendText(CBlob& rBlob, const char* pcText, unsigned int uLength);

    static bool IsHexDigit(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static unsigned int HexValue(char c)
    {
        return c <= '9' ? static_cast<unsigned int>(c - '0') : static_cast<unsigned int>((c | 0x20) - 'a' + 10);
    }

private:
    // AssignText of text that lies in the string's own record.
    static QvResult AssignOwnText(CString& rstrText, const char* pcText, unsigned int uLength);
    static unsigned int MeasureLWS(const char* pcPos);
    static QvResult SkipLWSAt(const char*& rpcPos);

    template <class T>
    [[gnu::always_inline]] static inline T Load(const char* pc)
    {
        T u = 0;
        memcpy(&u, pc, sizeof(T));
        return u;
    }
    template <class T>
    [[gnu::always_inline]] static inline bool HaveSameEnds(const char* pcA, const char* pcB, size_t uLength)
    {
        return ((Load<T>(pcA) ^ Load<T>(pcB)) |
                (Load<T>(pcA + uLength - sizeof(T)) ^ Load<T>(pcB + uLength - sizeof(T)))) == 0;
    }
};

// "%" followed by two hexadecimal digits.
inline bool QvStringHelperIsEscaped(const char* pcPos)
{
    return pcPos[0] == '%' && CStringHelper::IsHexDigit(pcPos[1]) && CStringHelper::IsHexDigit(pcPos[2]);
}
