/*
 * Turns a received digest challenge into the values an answer needs and computes the MD5 response.
 * ParseDigestChallenge reads each parameter through GetUnquotedParam, has ParseQopList walk the
 * qop value and settles on one qop; CalculateDigestResponse takes a qop with the caller's H(A1),
 * nonces, method and URI. Nothing is kept between calls, and a refused challenge may leave its
 * output partly filled.
 */
#include "SipStack/SipUserAgent/SipDigestChallenge.h"

#include "Framework/Crypto/QvDigest.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipDigestClientAuthSvc)

namespace
{
// A byte above 0x7F, negative where char is signed, matches no range or case and so ends the
// token.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    {
        return true;
    }
    switch (c)
    {
    case '-':
    case '.':
    case '!':
    case '%':
    case '*':
    case '_':
    case '+':
    case '`':
    case '\'':
    case '~': return true;
    default: return false;
    }
}

bool IsLws(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the received text is lowered, so pszText must be lower case. Both must end together: "AUTH"
// matches "auth", while "auth-int" does not, because pc still stands on the hyphen when pszText
// runs out.
bool TokenEquals(const char* pcStart, const char* pcEnd, const char* pszText)
{
    const char* pc = pcStart;
    for (; pc != pcEnd && *pszText != '\0'; ++pc, ++pszText)
    {
        const char a = (*pc >= 'A' && *pc <= 'Z') ? static_cast<char>(*pc - 'A' + 'a') : *pc;
        if (a != *pszText)
        {
            return false;
        }
    }
    return pc == pcEnd && *pszText == '\0';
}
}  // namespace

bool GetUnquotedParam(const CGenParamList* pList, const char* pszName, CString& rstrValue)
{
    rstrValue = CString();
    if (pList == nullptr)
    {
        return false;
    }
    // Presence decides, not content: realm="" returns true with an empty string.
    const CGenericParam* pParam = pList->InternalGetAt(pList->FindIndex(pszName));
    if (pParam == nullptr)
    {
        return false;
    }
    rstrValue = pParam->GetValue();
    RemoveQuotationMarks(rstrValue);
    return true;
}

// The flags are only ever raised, so the caller must clear them first. Unknown tokens are skipped:
// "foo, auth" still sets rbAuth.
void ParseQopList(const char* pcText, const char* pcEnd, bool& rbAuth, bool& rbAuthInt)
{
    const char* pc = pcText;
    while (pc < pcEnd)
    {
        while (pc < pcEnd && IsLws(*pc))
        {
            ++pc;
        }
        const char* pcToken = pc;
        while (pc < pcEnd && IsTokenChar(*pc))
        {
            ++pc;
        }
        // An empty element ends the walk but keeps what was found: "auth,,auth-int" raises rbAuth
        // only.
        if (pc == pcToken)
        {
            return;
        }
        if (TokenEquals(pcToken, pc, "auth"))
        {
            rbAuth = true;
        }
        else if (TokenEquals(pcToken, pc, "auth-int"))
        {
            rbAuthInt = true;
        }
        while (pc < pcEnd && IsLws(*pc))
        {
            ++pc;
        }
        if (pc == pcEnd)
        {
            return;
        }
        if (*pc != ',')
        {
            return;
        }
        ++pc;
    }
}

QvResult ParseDigestChallenge(const CSipHeader& rHeader, bool bAuthIntEnabled, bool bAnswerWithoutQop,
                              SDigestChallenge& rstChallenge)
{
    // The reset also clears m_bAuthOffered, which ParseQopList can raise but not lower.
    rstChallenge = SDigestChallenge();
    if (!rHeader.IsParsedDataAvailable() || rHeader.GetTokenForm().m_tok1.CaseInsCmp("Digest") != 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(static)::ParseChallenge-Not a Digest challenge");
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    // A null list needs no test here: GetUnquotedParam returns false for it, and the challenge is
    // refused for its missing realm.
    const CGenParamList* pList = rHeader.InternalGetParamList(&res);
    if (!GetUnquotedParam(pList, "realm", rstChallenge.m_strRealm))
    {
        QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(static)::ParseChallenge-Missing realm parameter");
        return resFE_INVALID_ARGUMENT;
    }
    if (!GetUnquotedParam(pList, "nonce", rstChallenge.m_strNonce))
    {
        QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(static)::ParseChallenge-Nonce not present");
        return resFE_INVALID_ARGUMENT;
    }
    // A missing algorithm is accepted and leaves m_strAlgorithm empty.
    if (GetUnquotedParam(pList, "algorithm", rstChallenge.m_strAlgorithm) &&
        rstChallenge.m_strAlgorithm.CaseInsCmp("MD5") != 0 && rstChallenge.m_strAlgorithm.CaseInsCmp("MD5-sess") != 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(static)::ParseChallenge-Invalid algorithm parameter %s",
                 rstChallenge.m_strAlgorithm.CStr());
        return resFE_INVALID_ARGUMENT;
    }
    CString strQop;
    if (GetUnquotedParam(pList, "qop", strQop))
    {
        bool bAuthInt = false;
        ParseQopList(strQop.CStr(), strQop.CStr() + strQop.GetSize(), rstChallenge.m_bAuthOffered, bAuthInt);
        // auth-int wins over auth when both are usable. "auth,auth-int" gives auth-int with
        // bAuthIntEnabled and auth without it; "auth-int" alone, when not enabled, leaves m_strQop
        // empty if bAnswerWithoutQop is set and is refused otherwise.
        rstChallenge.m_bAuthIntOffered = bAuthInt && bAuthIntEnabled;
        if (rstChallenge.m_bAuthIntOffered)
        {
            rstChallenge.m_strQop = "auth-int";
        }
        else if (rstChallenge.m_bAuthOffered)
        {
            rstChallenge.m_strQop = "auth";
        }
        else if (!bAnswerWithoutQop)
        {
            QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(static)::ParseChallenge-Unsupported qop parameter %s",
                     strQop.CStr());
            return resFE_INVALID_ARGUMENT;
        }
    }
    GetUnquotedParam(pList, "opaque", rstChallenge.m_strOpaque);
    CString strStale;
    rstChallenge.m_bStale = GetUnquotedParam(pList, "stale", strStale) && strStale.CaseInsCmp("true") == 0;
    return resS_OK;
}

QvResult CalculateDigestResponse(const CString& rstrHashA1, const CString& rstrNonce, unsigned int uNonceCount,
                                 const CString& rstrCnonce, const CString& rstrQop, const CString& rstrMethod,
                                 const CString& rstrUri, const CBlob* pBody, CString& rstrResponse)
{
    rstrResponse = CString();
    CString strA2;
    // Any other qop, the empty one included, takes the A2 without the body, so pBody matters for
    // auth-int alone.
    QvResult res = rstrQop == "auth-int" ? QvCalculateAuthIntA2(rstrMethod, rstrUri, pBody, strA2)
                                         : QvCreateAuthA2(rstrMethod, rstrUri, strA2);
    CString strHa2;
    if (QV_SUCCEEDED(res))
    {
        res = QvCalculateMd5Checksum(reinterpret_cast<const uint8_t*>(strA2.CStr()), strA2.GetSize(), strHa2);
    }
    // One test covers both the A2 and its hash, as the hash is skipped once A2 fails; rstrResponse
    // is still empty here.
    if (QV_FAILED(res))
    {
        return res;
    }
    CString strKd;
    // The count is hexadecimal: 10 is written 0000000a. Without a qop, uNonceCount and rstrCnonce
    // do not enter the hash.
    if (!rstrQop.IsEmpty())
    {
        strKd.Format(0, "%s:%s:%08x:%s:%s:%s", rstrHashA1.CStr(), rstrNonce.CStr(), uNonceCount, rstrCnonce.CStr(),
                     rstrQop.CStr(), strHa2.CStr());
    }
    else
    {
        strKd.Format(0, "%s:%s:%s", rstrHashA1.CStr(), rstrNonce.CStr(), strHa2.CStr());
    }
    return QvCalculateMd5Checksum(reinterpret_cast<const uint8_t*>(strKd.CStr()), strKd.GetSize(), rstrResponse);
}
