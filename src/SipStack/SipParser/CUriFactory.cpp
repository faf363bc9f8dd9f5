#include "SipStack/SipParser/CUriFactory.h"

#include <new>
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
bool IsSchemeChar(char c)
{
    return CStringHelper::IsAlpha(c) || CStringHelper::IsDecimalDigit(c) || c == '+' || c == '-' || c == '.';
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
    if (!CStringHelper::IsAlpha(*rpcPos))
    {
        return resFE_INVALID_ARGUMENT;
    }
    const char* const pcStart = rpcPos;
    const char* pc = rpcPos + 1;
    while (IsSchemeChar(*pc))
    {
        ++pc;
    }
    const QvResult res = CStringHelper::AssignText(rstrScheme, pcStart, static_cast<unsigned int>(pc - pcStart));
    if (QV_FAILED(res))
    {
        return res;
    }
    rpcPos = pc;
    return resS_OK;
}

QvResult CUriFactory::ParseUri(IUri::ESpecialCharactersAllowed eAllowed, const char*& rpcPos, IUri*& rpUri)
{
    QvAssert(rpUri == nullptr);
    rpUri = nullptr;
    // The scheme is judged where it stands: only an absolute URI keeps it as a string.
    if (!CStringHelper::IsAlpha(*rpcPos))
    {
        return resFE_INVALID_ARGUMENT;
    }
    const char* const pcScheme = rpcPos;
    const char* pc = rpcPos + 1;
    while (IsSchemeChar(*pc))
    {
        ++pc;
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

    const auto isScheme = [pcScheme, uSchemeLength](const char* pszName) {
        return CToken::IsEqualNoCase(pcScheme, uSchemeLength, pszName, static_cast<unsigned int>(strlen(pszName)));
    };
    QvResult res = resS_OK;
    IUri* pUri = nullptr;
    CSipUri* pSipUri = nullptr;
    CAbsoluteUri* pAbsoluteUri = nullptr;
    bool bSecure = false;
    // "sip" in any letter case, the scheme of nearly every URI received, told without a call.
    const bool bSip =
        uSchemeLength == 3 && (pcScheme[0] | 0x20) == 's' && (pcScheme[1] | 0x20) == 'i' && (pcScheme[2] | 0x20) == 'p';
    if (bSip || isScheme(CSipUri::szURISCHEME_SIP) || isScheme(CSipUri::szURISCHEME_SIPS))
    {
        bSecure = !bSip && isScheme(CSipUri::szURISCHEME_SIPS);
        pUri = pSipUri = new (std::nothrow) CSipUri();
    }
    else if (isScheme("tel"))
    {
        pUri = new (std::nothrow) CTelUri();
    }
    else if (isScheme("im"))
    {
        pUri = new (std::nothrow) CImUri();
    }
    else if (isScheme("pres"))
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
    if (pSipUri != nullptr)
    {
        pSipUri->SetSecureFlag(bSecure);
    }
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
