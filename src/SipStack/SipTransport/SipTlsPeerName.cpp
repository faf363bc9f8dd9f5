#include "SipStack/SipTransport/SipTlsPeerName.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <string.h>

#include "Framework/Cap/CString.h"

namespace
{
// The address bytes of a numeric name; the family is 0 when the name is no address.
struct SNumeric
{
    int nFamily = 0;
    unsigned char auAddress[16] = {};
};

SNumeric ParseNumeric(const CString& rstrName)
{
    SNumeric stNumeric;
    const char* pcName = rstrName.CStr();
    unsigned uLength = rstrName.GetSize();
    if (uLength >= 2 && pcName[0] == '[' && pcName[uLength - 1] == ']')
    {
        ++pcName;
        uLength -= 2;
    }
    // The longest address text (46 bytes with its terminator) fits; longer text is no address.
    char acText[48];
    if (uLength == 0 || uLength >= sizeof(acText) || memchr(pcName, '\0', uLength) != nullptr)
    {
        return stNumeric;
    }
    memcpy(acText, pcName, uLength);
    acText[uLength] = '\0';
    if (inet_pton(AF_INET, acText, stNumeric.auAddress) == 1)
    {
        stNumeric.nFamily = AF_INET;
    }
    else if (inet_pton(AF_INET6, acText, stNumeric.auAddress) == 1)
    {
        stNumeric.nFamily = AF_INET6;
    }
    return stNumeric;
}

// Every byte compared, an embedded NUL included.
bool IsEqualIgnoringCase(const CString& rstrA, const CString& rstrB)
{
    if (rstrA.GetSize() != rstrB.GetSize())
    {
        return false;
    }
    const char* pcA = rstrA.CStr();
    const char* pcB = rstrB.CStr();
    for (unsigned u = 0; u < rstrA.GetSize(); ++u)
    {
        if (tolower(static_cast<unsigned char>(pcA[u])) != tolower(static_cast<unsigned char>(pcB[u])))
        {
            return false;
        }
    }
    return true;
}
}  // namespace

bool IsNumericTlsPeerName(const CString& rstrName)
{
    return ParseNumeric(rstrName).nFamily != 0;
}

bool IsSameTlsPeerName(const CString& rstrA, const CString& rstrB)
{
    if (rstrA.IsEmpty() || rstrB.IsEmpty())
    {
        return false;
    }
    if (IsEqualIgnoringCase(rstrA, rstrB))
    {
        return true;
    }
    const SNumeric stA = ParseNumeric(rstrA);
    const SNumeric stB = ParseNumeric(rstrB);
    return stA.nFamily != 0 && stA.nFamily == stB.nFamily &&
           memcmp(stA.auAddress, stB.auAddress, stA.nFamily == AF_INET ? 4 : 16) == 0;
}
