// Reading the parameters of digest authentication headers received from a peer: challenges
// (WWW-Authenticate, Proxy-Authenticate) and their qop lists, and the parameters of
// Authentication-Info. Every value is taken without its quotation marks.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

class CGenParamList;
class CSipHeader;

struct SDigestChallenge
{
    CString m_strRealm;
    CString m_strNonce;
    CString m_strAlgorithm;
    // "auth-int", "auth" or empty (answered without qop).
    CString m_strQop;
    CString m_strOpaque;
    bool m_bAuthOffered = false;
    bool m_bAuthIntOffered = false;
    bool m_bStale = false;
};

// The value of a parameter without its quotation marks; false when the list lacks it.
bool GetUnquotedParam(const CGenParamList* pList, const char* pszName, CString& rstrValue);

// Marks "auth" and "auth-int" in a comma-separated qop list; the walk stops at the first bad token.
void ParseQopList(const char* pcText, const char* pcEnd, bool& rbAuth, bool& rbAuthInt);

// 0 for a usable Digest challenge; resFE_INVALID_ARGUMENT (traced) when the scheme is not Digest,
// realm or nonce is missing, the algorithm is neither MD5 nor MD5-sess, or the qop offers nothing
// usable while bAnswerWithoutQop is false. auth-int counts as offered only when bAuthIntEnabled.
QvResult ParseDigestChallenge(const CSipHeader& rHeader, bool bAuthIntEnabled, bool bAnswerWithoutQop,
                              SDigestChallenge& rstChallenge);

class CBlob;

// The digest "response" (also "rspauth", with an empty method): the hexadecimal MD5 of
// H(A1):nonce:nc:cnonce:qop:H(A2), or of H(A1):nonce:H(A2) without qop; for auth-int A2 also holds
// the body's hash. nc is written as eight hexadecimal digits.
QvResult CalculateDigestResponse(const CString& rstrHashA1, const CString& rstrNonce, unsigned int uNonceCount,
                                 const CString& rstrCnonce, const CString& rstrQop, const CString& rstrMethod,
                                 const CString& rstrUri, const CBlob* pBody, CString& rstrResponse);
