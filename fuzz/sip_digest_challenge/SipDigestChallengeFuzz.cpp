// Digest challenges on arbitrary input: the text is the value of a WWW-Authenticate, a
// Proxy-Authenticate (first byte odd) or an Authentication-Info header of a received 401; every
// header of the chain is read as the digest service reads it, and the raw text as a qop list.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/SipDigestChallenge.h"

namespace
{
// The packet class comes last because it builds on the header definitions. Its result alone
// decides whether inputs are run.
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    // The first byte is the selector, so at least one byte is needed and the header value is at
    // most 16383 bytes long.
    if (!s_bReady || uSize == 0 || uSize > 0x4000)
    {
        return 0;
    }
    const std::string strValue(reinterpret_cast<const char*>(puData + 1), uSize - 1);
    bool bAuth = false;
    bool bAuthInt = false;
    // Runs before any packet exists, so the qop reader also sees text that would make the packet
    // parser give up.
    ParseQopList(strValue.data(), strValue.data() + strValue.size(), bAuth, bAuthInt);

    // Four entries match the four values of puData[0] & 3, so the index cannot leave the array; 0
    // and 3 both give WWW-Authenticate.
    static const char* const s_apszNames[] = {"WWW-Authenticate", "Proxy-Authenticate", "Authentication-Info",
                                              "WWW-Authenticate"};
    const std::string strText = std::string("SIP/2.0 401 Unauthorized\r\n") + s_apszNames[puData[0] & 3] + ": " +
                                strValue + "\r\nContent-Length: 0\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.data();
    if (QV_SUCCEEDED(pPacket->AppendRawData(pc, strText.data() + strText.size())) &&
        QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)))
    {
        const ESipHeaderType aeTypes[] = {eHDR_WWW_AUTHENTICATE, eHDR_PROXY_AUTHENTICATE};
        // Both types are read whichever name was chosen, because a line break inside the value can
        // start a further header of another type.
        for (ESipHeaderType eType : aeTypes)
        {
            QvResult res = resS_OK;
            for (const CSipHeader* p = pPacket->GetHeaderList().Get(eType, &res, 0xFFFF); p != nullptr;
                 p = p->InternalGetNextHeader(0))
            {
                // A new result for each header, so nothing carries over along the chain. Bits 2
                // and 3 set the two flags independently of the name: a first byte of 0x05 gives
                // Proxy-Authenticate, true and false.
                SDigestChallenge stChallenge;
                ParseDigestChallenge(*p, (puData[0] & 4) != 0, (puData[0] & 8) != 0, stChallenge);
            }
        }
        QvResult res = resS_OK;
        for (const CSipHeader* p = pPacket->GetHeaderList().Get(eHDR_AUTHENTICATION_INFO, &res, 0xFFFF); p != nullptr;
             p = p->InternalGetNextHeader(0))
        {
            // Stays empty when the header has no parsed data, so the lookup of "rspauth" is also
            // tried on an empty list.
            CGenParamList list;
            if (p->IsParsedDataAvailable())
            {
                list.Append(new CGenericParam(p->GetParameter()));
            }
            CString str;
            GetUnquotedParam(&list, "rspauth", str);
        }
    }
    // Reached whether or not the text was accepted, so the packet is released on both paths.
    pPacket->Release();
    return 0;
}
