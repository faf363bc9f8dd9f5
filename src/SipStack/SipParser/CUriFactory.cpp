#include "SipStack/SipParser/CUriFactory.h"

#include <new>
#include <stdint.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CAbsoluteUri.h"
#include "SipStack/SipParser/CImUri.h"
#include "SipStack/SipParser/CPresUri.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/CToken.h"

namespace
{
// Letters, digits, "+", "-" and ".": one lookup per byte.
struct SSchemeChars
{
    bool ab[256];
};

constexpr SSchemeChars MakeSchemeChars()
{
    SSchemeChars st = {};
    for (int c = 0; c < 256; ++c)
    {
        st.ab[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.';
    }
    return st;
}
constexpr SSchemeChars s_stSchemeChars = MakeSchemeChars();

bool IsSchemeChar(char c)
{
    return s_stSchemeChars.ab[static_cast<unsigned char>(c)];
}

// Where the scheme that starts at pc ends; null when pc holds no letter to start one.
inline const char* SchemeEnd(const char* pc)
{
    if (!CStringHelper::IsAlpha(*pc))
    {
        return nullptr;
    }
    ++pc;
    while (IsSchemeChar(*pc))
    {
        ++pc;
    }
    return pc;
}

// The first four bytes at pc as one word (of a literal, folded when built).
inline uint32_t FourBytes(const char* pc)
{
    uint32_t u = 0;
    memcpy(&u, pc, sizeof(u));
    return u;
}
}  // namespace

bool CUriFactory::CompareScheme(const char* pszA, const char* pszB)
{
    if (pszA == nullptr || pszB == nullptr)
    {
        return pszA == pszB;
    }
    return CToken::IsEqualNoCase(pszA, static_cast<unsigned int>(strlen(pszA)), pszB,
                                 static_cast<unsigned int>(strlen(pszB)));
}

QvResult CUriFactory::ParseScheme(const char*& rpcPos, CString& rstrScheme)
{
    rstrScheme = "";
    const char* const pcStart = rpcPos;
    const char* const pc = SchemeEnd(pcStart);
    if (pc == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = CStringHelper::AssignText(rstrScheme, pcStart, static_cast<unsigned int>(pc - pcStart));
    if (QV_FAILED(res))
    {
        return res;
    }
    rpcPos = pc;
    return resS_OK;
}

namespace
{
// Every scheme but sip and sips, apart so that the factory's parse needs no stack frame of its own
// (it only hands on).
[[gnu::noinline]] QvResult ParseOtherUri(IUri::ESpecialCharactersAllowed eAllowed, const char* pcScheme,
                                         unsigned int uSchemeLength, const char*& rpcPos, IUri*& rpUri)
{
    // The length is compared first: most schemes are told apart by it alone. The names are
    // lower-case letters, so setting the 0x20 bit folds case exactly for them.
    const auto isScheme = [pcScheme, uSchemeLength](const char* pszName, unsigned int uNameLength) {
        if (uSchemeLength != uNameLength)
        {
            return false;
        }
        for (unsigned int i = 0; i < uNameLength; ++i)
        {
            if ((static_cast<unsigned char>(pcScheme[i]) | 0x20u) != static_cast<unsigned char>(pszName[i]))
            {
                return false;
            }
        }
        return true;
    };
    QvResult res = resS_OK;
    IUri* pUri = nullptr;
    CAbsoluteUri* pAbsoluteUri = nullptr;
    if (isScheme("tel", 3))
    {
        pUri = new (std::nothrow) CTelUri();
    }
    else if (isScheme("im", 2))
    {
        pUri = new (std::nothrow) CImUri();
    }
    else if (isScheme("pres", 4))
    {
        pUri = new (std::nothrow) CPresUri();
    }
    else
    {
        pUri = pAbsoluteUri = new (std::nothrow) CAbsoluteUri();
    }

    if (pUri == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    res = pUri->Parse(eAllowed, rpcPos);
    if (QV_FAILED(res))
    {
        delete pUri;
        return res;
    }
    // Parse resets the object, so what the scheme decides is set afterwards.
    if (pAbsoluteUri != nullptr)
    {
        CString strScheme;
        const QvResult resScheme = CStringHelper::AssignText(strScheme, pcScheme, uSchemeLength);
        if (QV_FAILED(resScheme))
        {
            delete pUri;
            return resScheme;
        }
        pAbsoluteUri->SetScheme(strScheme);
    }
    rpUri = pUri;
    return res;
}

// A URI given where none may be: reported, dropped from sight (not deleted, as before), then the
// parse goes on. Apart so that the usual parse needs no stack frame.
[[gnu::cold, gnu::noinline]] QvResult ParseUriOverGiven(IUri::ESpecialCharactersAllowed eAllowed, const char*& rpcPos,
                                                        IUri*& rpUri)
{
    QvAssert(rpUri == nullptr);
    rpUri = nullptr;
    return CUriFactory::ParseUri(eAllowed, rpcPos, rpUri);
}
}  // namespace

QvResult CUriFactory::ParseUri(IUri::ESpecialCharactersAllowed eAllowed, const char*& rpcPos, IUri*& rpUri)
{
    if (rpUri != nullptr)
    {
        return ParseUriOverGiven(eAllowed, rpcPos, rpUri);
    }
    // The scheme is judged where it stands: only an absolute URI keeps it as a string.
    const char* const pcScheme = rpcPos;
    const char* const pc = SchemeEnd(pcScheme);
    if (pc == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const unsigned int uSchemeLength = static_cast<unsigned int>(pc - pcScheme);
    if (uSchemeLength > CString::uCSTRING_MAX_VALID_SIZE)
    {
        return resFE_INVALID_ARGUMENT;
    }
    rpcPos = pc;
    if (rpcPos[0] != ':' || rpcPos[1] == '\0')
    {
        return resFE_UNEXPECTED;
    }
    ++rpcPos;

    // "sip" and "sips" in one load: the colon and a byte other than the end follow the scheme, so
    // four bytes are readable; the 0x20 bit leaves a colon as it is.
    const uint32_t uHead = FourBytes(pcScheme) | 0x20202020u;
    const bool bSecure = uSchemeLength == 4 && uHead == FourBytes("sips");
    if (bSecure || (uSchemeLength == 3 && uHead == FourBytes("sip:")))
    {
        // The common case, without the table: made and parsed beside the URI's own parse.
        return CSipUri::ParseNew(eAllowed, bSecure, rpcPos, rpUri);
    }
    return ParseOtherUri(eAllowed, pcScheme, uSchemeLength, rpcPos, rpUri);
}
