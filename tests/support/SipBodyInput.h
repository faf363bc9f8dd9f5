// Test support for reading arbitrary input as a SIP message body (fuzz targets): the parser
// modules a body needs, a Content-Type header built from raw text, and input whose first line is
// the Content-Type value and the rest the payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace test_support
{
inline void InitializeSipHeaderModules()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
}

// A Content-Type header parsed from its raw value, as one read off the wire; the caller owns it.
inline CSipHeader* NewContentType(const char* pcValue, size_t uSize)
{
    CSipHeader* pHeader = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(pcValue, static_cast<unsigned int>(uSize));
    // A Content-Type is no extension header: it takes any raw text.
    static_cast<void>(pHeader->SetRawHeader(pRaw));
    pHeader->Parse(0);
    return pHeader;
}

// Splits the input at its first line feed: the Content-Type (returned, owned by the caller) and
// the payload, which rBody is then parsed from; rres is the body's parse result.
inline CSipHeader* ParseTypedBody(const uint8_t* puData, size_t uSize, CBlob& rPayload, CSipMessageBody& rBody,
                                  QvResult& rres)
{
    const std::string strInput(reinterpret_cast<const char*>(puData), uSize);
    const size_t uLineEnd = strInput.find('\n');
    const std::string strType = strInput.substr(0, uLineEnd);
    const std::string strPayload = uLineEnd == std::string::npos ? std::string() : strInput.substr(uLineEnd + 1);

    CSipHeader* pType = NewContentType(strType.data(), strType.size());
    if (!strPayload.empty())
    {
        rPayload.Append(reinterpret_cast<const unsigned char*>(strPayload.data()),
                        static_cast<unsigned int>(strPayload.size()));
    }
    rres = rBody.ParseContent(*pType, &rPayload);
    return pType;
}
}  // namespace test_support
