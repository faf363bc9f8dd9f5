// Grammar tokens and the string helpers on arbitrary input: the first byte picks the character
// set; the rest is the text. A token of an escaping set must read back what it writes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipMethod.h"

namespace
{
void CheckTokenRoundTrip(const CToken& rToken)
{
    CBlob blob;
    rToken.Serialize(blob);
    const std::string strWritten(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    CToken reparsed(rToken.GetCharSet(), "");
    const char* pc = strWritten.c_str();
    if (QV_FAILED(reparsed.Parse(pc)) || *pc != '\0' || !(reparsed == rToken))
    {
        __builtin_trap();
    }
}

void ExerciseNumbers(const CToken& rToken)
{
    uint16_t u16 = 0;
    unsigned int u32 = 0;
    unsigned long long u64 = 0;
    int nValue = 0;
    unsigned int uDivisor = 0;
    rToken.GetUint16(u16);
    rToken.GetUint32(u32);
    rToken.GetUint64(u64);
    if (QV_SUCCEEDED(rToken.GetFloat(nValue, uDivisor)) && uDivisor == 0)
    {
        __builtin_trap();
    }
    rToken.IsSignedIntegerSmallerOrEqual("2147483647");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize == 0 || uSize > 0x20000)
    {
        return 0;
    }
    const CToken::ECharSet eSet = static_cast<CToken::ECharSet>(puData[0] & 7);
    const std::string strText(reinterpret_cast<const char*>(puData + 1), uSize - 1);

    CToken token(eSet, "");
    const char* pc = strText.c_str();
    if (QV_SUCCEEDED(token.Parse(pc)))
    {
        if (CToken::IsEscaped(eSet))
        {
            CheckTokenRoundTrip(token);
        }
        ExerciseNumbers(token);
        QvConvertSipHeader(token);
        QvConvertSipMethod(token);
        token.FindTokenEnd(strText.c_str());
    }

    // The helpers on the whole text, held with its length (NUL bytes included when it fits).
    CString str;
    if (QV_SUCCEEDED(CStringHelper::AssignText(str, strText.c_str(), static_cast<unsigned int>(strText.size()))))
    {
        CString strQuoted(str);
        CStringHelper::QuotedStringToString(strQuoted);
        CStringHelper::IsStringQdTextOrQuotedPair(str);
        CBlob blob;
        CStringHelper::ConvertFromHexAscii(str, blob);
        CString strCopy(str);
        CStringHelper::RemoveVisualSeparators(strCopy);
        CStringHelper::AdaptForDisplay(strCopy);
        const CToken whole(eSet, str);
        ExerciseNumbers(whole);
    }
    pc = strText.c_str();
    CStringHelper::SkipLWS(pc);
    CStringHelper::IsLineTerminator(pc);
    CStringHelper::IsNumeric(strText.c_str());
    return 0;
}
