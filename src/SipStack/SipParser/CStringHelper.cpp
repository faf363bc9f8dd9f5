/*
 * Provides the character-level work of SIP parsing: scanners that move or measure from a cursor,
 * tests on whole texts, and conversions of strings and blobs. The scanners rely on a terminating
 * NUL and report through their result whether data follows, so that callers can chain them. White
 * space with folded lines is recognised in one place, PastLws, which both the skipping and the
 * measuring methods use. The converters that can reject their input check it before they change
 * the caller's object.
 */
#include "SipStack/SipParser/CStringHelper.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/SipParserResult.h"
#include "SipStack/SipParser/SipParserTrace.h"

const char CStringHelper::ms_cCR = '\r';
const char CStringHelper::ms_cLF = '\n';
const char CStringHelper::ms_cSP = ' ';
const char CStringHelper::ms_cTAB = '\t';
const char CStringHelper::ms_cNUL = '\0';
const char* const CStringHelper::ms_pszCRLF = "\r\n";
const char* const CStringHelper::ms_pszDOUBLECRLF = "\r\n\r\n";
const char* const CStringHelper::ms_pszDASHBOUNDARY = "--";

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Past the blanks at pc and one fold: CR LF followed by at least one blank (a bare CR LF ends
// the line).
[[gnu::always_inline]] inline const char* PastLws(const char* pc)
{
    while (IsBlank(*pc))
    {
        ++pc;
    }
    // The tests run left to right and stop at the first mismatch, so a NUL after the CR or the LF
    // ends the reading there. One fold at most is taken: " \r\n\tx" is passed up to "x", while
    // "\r\nVia" is not moved at all.
    if (pc[0] == '\r' && pc[1] == '\n' && IsBlank(pc[2]))
    {
        pc += 2;
        while (IsBlank(*pc))
        {
            ++pc;
        }
    }
    return pc;
}

bool IsAllOf(const char* pszText, bool (*pfnIsMember)(char))
{
    // An empty text has no member to show, so it counts as a failure and not as a match; IsFloat
    // relies on this to refuse "12.".
    if (pszText == nullptr || *pszText == '\0')
    {
        return false;
    }
    for (; *pszText != '\0'; ++pszText)
    {
        if (!pfnIsMember(*pszText))
        {
            return false;
        }
    }
    return true;
}
}  // namespace

QvResult CStringHelper::AssignOwnText(CString& rstrText, const char* pcText, unsigned int uLength)
{
    // Its record may be reused: a copy keeps the text alive while it is read.
    const CString strKept(rstrText);
    return rstrText.Assign(pcText, uLength);
}

QvResult CStringHelper::AppendText(CString& rstrText, const char* pcText, unsigned int uLength)
{
    const unsigned int uSize = rstrText.GetSize();
    // Returns before pcText is looked at, so it may be null when the length is 0.
    if (uLength == 0)
    {
        return resS_OK;
    }
    // Written as a subtraction so that a huge uLength cannot wrap the sum: a string of 65000
    // characters takes 535 more, and 536 are refused.
    if (uLength > CString::uCSTRING_MAX_VALID_SIZE - uSize)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // CString::Insert reads the length 0xFFFF as "up to the NUL"; received bytes are never
    // measured that way. That length only fits into an empty string, so it is a plain copy.
    if (uLength == CString::uCSTRING_MAX_VALID_SIZE)
    {
        return AssignText(rstrText, pcText, uLength);
    }
    return rstrText.Insert(uSize, 1, pcText, uLength);
}

void CStringHelper::AppendText(CBlob& rBlob, const CString& rstrText)
{
    AppendText(rBlob, rstrText.CStr(), rstrText.GetSize());
}

void CStringHelper::AppendText(CBlob& rBlob, const char* pcText, unsigned int uLength)
{
    if (uLength != 0)
    {
        rBlob.Insert(rBlob.GetSize(), reinterpret_cast<const unsigned char*>(pcText), uLength);
    }
}

bool CStringHelper::IsDigit(const char* pszText)
{
    return IsAllOf(pszText, &CStringHelper::IsDecimalDigit);
}

bool CStringHelper::IsHexadecimal(const char* pszText)
{
    return IsAllOf(pszText, &CStringHelper::IsHexDigit);
}

bool CStringHelper::IsFloat(const char* pszText)
{
    if (pszText == nullptr)
    {
        return false;
    }
    while (IsDecimalDigit(*pszText))
    {
        ++pszText;
    }
    // The point is required but digits before it are not: ".5" passes, "12" does not.
    if (*pszText != '.')
    {
        return false;
    }
    ++pszText;
    return IsDigit(pszText);
}

bool CStringHelper::IsNumeric(const char* pszText)
{
    if (pszText == nullptr)
    {
        return false;
    }
    // One sign at most is dropped here, so "-12" and "+.5" are numeric while "-" and "--1" are
    // not.
    if (*pszText == '+' || *pszText == '-')
    {
        ++pszText;
    }
    return IsDigit(pszText) || IsFloat(pszText);
}

unsigned int CStringHelper::SkipWSP(const char*& rpcPos)
{
    QvAssert(rpcPos != nullptr);
    unsigned int uCount = 0;
    if (rpcPos == nullptr)
    {
        return 0;
    }
    // Only blanks count here; unlike SkipLWS, this stops at a CR LF even when a fold follows.
    while (IsBlank(*rpcPos))
    {
        ++rpcPos;
        ++uCount;
    }
    return uCount;
}

unsigned int CStringHelper::MeasureLWS(const char* pcPos)
{
    QvAssert(pcPos != nullptr);
    if (pcPos == nullptr)
    {
        return 0;
    }
    return static_cast<unsigned int>(PastLws(pcPos) - pcPos);
}

QvResult CStringHelper::SkipLWSAt(const char*& rpcPos)
{
    QvAssert(rpcPos != nullptr);
    if (rpcPos == nullptr)
    {
        return resS_OK;
    }
    // Inline: this runs after most tokens that a blank follows.
    const char* const pc = PastLws(rpcPos);
    rpcPos = pc;
    // resS_OK means the text is used up, resS_SIPPARSER_DATA_FOLLOWS that the cursor stands on a
    // further character.
    return *pc == ms_cNUL ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}

QvResult CStringHelper::SkipToData(const char*& rpcPos, char cExpected)
{
    QvAssert(rpcPos != nullptr);
    if (rpcPos == nullptr || *rpcPos != cExpected)
    {
        // The cursor has not moved, so the caller can still try another reading from the same
        // place.
        return resFE_SIPPARSER_EXPECTED_CHAR_MISSING;
    }
    ++rpcPos;
    return SkipLWS(rpcPos);
}

void CStringHelper::EscapeChar(char c, char* pszBuffer)
{
    static const char s_acHex[] = "0123456789abcdef";
    // Made unsigned first: a negative char would give a negative index into the digits. The byte
    // 0xE9 becomes "%e9", and pszBuffer must have room for four characters with the NUL.
    const unsigned char uc = static_cast<unsigned char>(c);
    pszBuffer[0] = '%';
    pszBuffer[1] = s_acHex[uc >> 4];
    pszBuffer[2] = s_acHex[uc & 0x0F];
    pszBuffer[3] = '\0';
}

char CStringHelper::GetEscaped(const char*& rpcPos)
{
    QvAssert(rpcPos != nullptr);
    // The caller must already know that two hexadecimal digits follow the character at the cursor.
    // "%41" gives (4 << 4) | 1 = 0x41, the letter A, and the cursor moves past all three
    // characters.
    const unsigned int uValue = (HexValue(rpcPos[1]) << 4) | HexValue(rpcPos[2]);
    rpcPos += 3;
    return static_cast<char>(uValue);
}

// Returns the length of the unit at pcPos, which callers add to their position: 1 for a plain
// character, the whole run for white space, 0 when neither stands there. Bytes from 0x80 up pass
// one by one, so UTF-8 text is accepted without being decoded.
unsigned int CStringHelper::IsQdText(const char* pcPos)
{
    QvAssert(pcPos != nullptr);
    if (pcPos == nullptr)
    {
        return 0;
    }
    const unsigned char uc = static_cast<unsigned char>(*pcPos);
    if ((uc >= 0x21 && uc <= 0x7E && uc != '"' && uc != '\\') || uc >= 0x80)
    {
        return 1;
    }
    return IsLWS(pcPos);
}

bool CStringHelper::IsQuotedPair(const char* pcPos)
{
    QvAssert(pcPos != nullptr);
    if (pcPos == nullptr || pcPos[0] != '\\')
    {
        return false;
    }
    // The terminating NUL is the end of the text, not a quoted character.
    const unsigned char uc = static_cast<unsigned char>(pcPos[1]);
    return uc != 0 && uc <= 0x7F && uc != '\r' && uc != '\n';
}

// With the end given by pointer, a NUL inside the text can be a quoted character, which the
// variant above has to refuse. A backslash as the last character is no pair.
bool CStringHelper::IsQuotedPair(const char* pcPos, const char* pcEnd)
{
    QvAssert(pcPos != nullptr);
    if (pcPos == nullptr || pcEnd - pcPos < 2 || pcPos[0] != '\\')
    {
        return false;
    }
    const unsigned char uc = static_cast<unsigned char>(pcPos[1]);
    return uc <= 0x7F && uc != '\r' && uc != '\n';
}

bool CStringHelper::IsStringQdTextOrQuotedPair(const CString& rstrText)
{
    const char* pc = rstrText.CStr();
    const char* const pcEnd = pc + rstrText.GetSize();
    while (pc < pcEnd)
    {
        if (IsQuotedPair(pc, pcEnd))
        {
            pc += 2;
            continue;
        }
        const unsigned int uUnit = IsQdText(pc);
        if (uUnit == 0)
        {
            return false;
        }
        pc += uUnit;
    }
    // An empty text passes, as the loop finds nothing to object to.
    return pc == pcEnd;
}

// Replaces a quoted string by its content, with the quotes removed and each quoted pair reduced to
// its second character: the six characters "a\"b" become the three characters a"b. The content is
// built in a separate string because pc reads from rstrText, which therefore stays unchanged when
// the text is refused. Whatever follows the closing quote is dropped.
QvResult CStringHelper::QuotedStringToString(CString& rstrText)
{
    const char* pc = rstrText.CStr();
    const char* const pcEnd = pc + rstrText.GetSize();
    if (pc == pcEnd || *pc != '"')
    {
        return resFE_INVALID_ARGUMENT;
    }
    ++pc;
    CString strContent;
    // The content is never longer than the quoted text, so one reservation covers it.
    if (QV_FAILED(strContent.ReserveCapacity(static_cast<uint16_t>(rstrText.GetSize()))))
    {
        return resFE_OUT_OF_MEMORY;
    }
    char* pcOut = strContent.GetBuffer();
    unsigned int uOut = 0;
    while (pc < pcEnd)
    {
        if (*pc == '"')
        {
            // The characters were written through the raw buffer, so the length is set before the
            // string is used.
            strContent.Resize(uOut);
            rstrText = strContent;
            return resS_OK;
        }
        if (IsQuotedPair(pc, pcEnd))
        {
            pcOut[uOut++] = pc[1];
            pc += 2;
            continue;
        }
        const unsigned int uUnit = IsQdText(pc);
        // The second test stops a run of white space that would reach beyond the end of the text.
        if (uUnit == 0 || pc + uUnit > pcEnd)
        {
            break;
        }
        for (unsigned int i = 0; i < uUnit; ++i)
        {
            pcOut[uOut++] = pc[i];
        }
        pc += uUnit;
    }
    // Reached on a character that is not allowed, or when the text ends without a closing quote.
    return resFE_INVALID_ARGUMENT;
}

void CStringHelper::RemoveVisualSeparators(CString& rstrText)
{
    const unsigned int uSize = rstrText.GetSize();
    unsigned int uKept = 0;
    bool bFound = false;
    // A first pass that only reads, so a text without separators is never opened for writing.
    for (unsigned int i = 0; i < uSize; ++i)
    {
        const char c = *rstrText.GetAt(i);
        if (c == '(' || c == ')' || c == '.' || c == '-')
        {
            bFound = true;
            break;
        }
    }
    if (!bFound)
    {
        return;
    }
    char* pc = rstrText.GetBuffer();
    for (unsigned int i = 0; i < uSize; ++i)
    {
        const char c = pc[i];
        if (c != '(' && c != ')' && c != '.' && c != '-')
        {
            // uKept never runs ahead of i, so compacting in place overwrites no character still to
            // be read: "1-(23).4" becomes "1234".
            pc[uKept++] = c;
        }
    }
    rstrText.Resize(uKept);
}

void CStringHelper::AdaptForDisplay(CString& rstrText)
{
    const unsigned int uSize = rstrText.GetSize();
    for (unsigned int i = 0; i < uSize; ++i)
    {
        const unsigned char uc = static_cast<unsigned char>(*rstrText.GetAt(i));
        // Works byte by byte and keeps the length, so a two-byte UTF-8 letter shows as two dots.
        // Tab, CR and LF stay.
        if ((uc < 0x20 && uc != '\t' && uc != '\n' && uc != '\r') || uc >= 0x80)
        {
            rstrText.SetAt(i, '.');
        }
    }
}

QvResult CStringHelper::ConvertFromHexAscii(const CString& rstrAscii, CBlob& rBlob)
{
    QvTrace8(0, &g_stSipStackSipParserCStringHelper, "CStringHelper(static)::ConvertFromHexAscii(%s)",
             rstrAscii.CStr());
    const unsigned int uSize = rstrAscii.GetSize();
    // An even length also guarantees that pc[i + 1] exists in the conversion loop below.
    if ((uSize % 2) != 0)
    {
        QvTrace2(0, &g_stSipStackSipParserCStringHelper,
                 "CStringHelper(static)::ConvertFromHexAscii-odd number of characters in hex string %s",
                 rstrAscii.CStr());
        return resFE_FAIL;
    }
    // Length first: an embedded NUL would hide the rest of the text from IsHexadecimal.
    bool bHex = uSize != 0;
    for (unsigned int i = 0; i < uSize && bHex; ++i)
    {
        bHex = IsHexDigit(*rstrAscii.GetAt(i));
    }
    if (!bHex)
    {
        QvTrace2(0, &g_stSipStackSipParserCStringHelper,
                 "CStringHelper(static)::ConvertFromHexAscii-non hex characters in hex string %s", rstrAscii.CStr());
        return resFE_FAIL;
    }
    // Both checks are done by now, so a refused text, the empty one included, leaves the blob's
    // old content in place.
    rBlob.EraseAll();
    const char* pc = rstrAscii.CStr();
    for (unsigned int i = 0; i < uSize; i += 2)
    {
        // Each pair of digits makes one byte, high half first: "4A6F" gives 0x4A and 0x6F.
        const unsigned char uByte = static_cast<unsigned char>((HexValue(pc[i]) << 4) | HexValue(pc[i + 1]));
        const QvResult res = rBlob.Insert(rBlob.GetSize(), &uByte, 1);
        if (QV_FAILED(res))
        {
            // The bytes converted so far stay in the blob.
            return res;
        }
    }
    return resS_OK;
}
