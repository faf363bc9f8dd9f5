// Every URI of the SIP message model stands behind this interface: owners keep URIs by IUri
// pointer, copy them with GenerateCopy, compare them with IsEquivalent and write them with
// Serialize. CUriFactory creates the class that fits the scheme.
#pragma once

#include "Framework/Basic/Result.h"

class CBlob;

class IUri
{
public:
    enum EUriType
    {
        eABSOLUTE = 0,  // any scheme other than those below
        eSIP = 1,
        eSIPS = 2,
        eTEL = 3,
        eMAILBOX = 4,  // base of im and pres, alone for message identifiers; no scheme
        eIM = 5,
        ePRES = 6
    };

    // Whether ";", "," and "?" belong to the URI: not when it stands bare in a header value
    // (they belong to the header), yes when it stands inside "<" and ">".
    enum ESpecialCharactersAllowed
    {
        eSPECIAL_CHARACTERS_NOT_ALLOWED = 0,
        eSPECIAL_CHARACTERS_ALLOWED = 1
    };

    virtual ~IUri() {}

    // A new deep copy of the same class, owned by the caller.
    virtual IUri* GenerateCopy() const = 0;
    // The scheme without ":", null for a bare mailbox.
    virtual const char* GetScheme() const = 0;
    virtual EUriType GetUriType() const = 0;
    virtual bool IsEquivalent(const IUri& rOther) const = 0;
    // Parses the text after the scheme and its colon.
    virtual QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) = 0;
    virtual void Reset() = 0;
    // The whole URI with its scheme.
    virtual void Serialize(CBlob& rBlob) const = 0;
};
