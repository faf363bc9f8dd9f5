// Reads a URI's scheme and creates the URI class that fits it: CSipUri for sip and sips, CTelUri,
// CImUri, CPresUri, and CAbsoluteUri for any other scheme.
#pragma once

#include "Framework/Basic/Result.h"
#include "SipStack/SipParser/IUri.h"

class CString;

class CUriFactory
{
public:
    // rpUri must be null on entry; on success it receives the new URI (owned by the caller),
    // on failure it stays null and the cursor stands where the URI's parser left it.
    static QvResult ParseUri(IUri::ESpecialCharactersAllowed eAllowed, const char*& rpcPos, IUri*& rpUri);
    // A letter, then letters, digits, "+", "-" and "."; the cursor moves past the scheme.
    static QvResult ParseScheme(const char*& rpcPos, CString& rstrScheme);
    // Equal ignoring ASCII letter case.
    static bool CompareScheme(const char* pszA, const char* pszB);
};
