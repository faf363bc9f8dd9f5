// Namespace-aware parser of one complete UTF-8 XML document held in memory, reporting its
// elements and text to an IXmlParserMgr.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class IXmlParserMgr;

inline constexpr SEComGuid IID_IXmlParser = MakeEComGuid("IXmlParser");
inline constexpr SEComGuid CLSID_CXmlParser = MakeEComGuid("CXmlParser");

class IXmlParser : public IEComUnknown
{
public:
    // Parses the bytes as one complete document, calling the manager synchronously. resFE_FAIL for
    // a document that is not namespace-well-formed or that is refused (entity declarations, an
    // external subset without standalone="yes", nesting deeper than the limit); the events
    // delivered before the error are not taken back. resFE_INVALID_STATE when a parse ran since
    // creation or the last Reset.
    virtual QvResult Parse(IXmlParserMgr* pManager, const unsigned char* puData, unsigned int uSize) = 0;
    // Makes the parser ready for another document.
    virtual QvResult Reset() = 0;
};
