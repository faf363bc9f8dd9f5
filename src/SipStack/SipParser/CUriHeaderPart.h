// The header part of a sip, sips or mailbox URI: the name=value pairs after "?", kept in a
// CHeaderList owned by the URI. The URIs reach the list only through these operations.
#pragma once

#include "Framework/Basic/Result.h"

class CBlob;
class CHeaderList;

class CUriHeaderPart
{
public:
    // The cursor stands after "?". Creates the list on first use and adds each header to it.
    // With bRefuseTrailingAmpersand an "&" followed by the end of the text fails with the
    // cursor back on it.
    static QvResult Parse(const char*& rpcPos, CHeaderList*& rpList, bool bRefuseTrailingAmpersand);
    // "?" and the headers in URI form, when the list holds a header.
    static void Serialize(const CHeaderList* pList, CBlob& rBlob);
    // A list holding headers must equal the other's; no list or an empty one requires the same
    // on the other side.
    static bool IsEquivalent(const CHeaderList* pA, const CHeaderList* pB);
    static bool HasHeaders(const CHeaderList* pList);
    // A deep copy (null for null), and its deletion.
    static CHeaderList* Copy(const CHeaderList* pList);
    static void Delete(CHeaderList* pList);
};
