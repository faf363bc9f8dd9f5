// The components' search for expected bodies on arbitrary input: the first line is the
// Content-Type value, the rest the payload. Every payload found must be one of the tree's.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace
{
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return true;
}

CSipHeader* ContentType(const std::string& rValue)
{
    CSipHeader* pHeader = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(rValue.data(), static_cast<unsigned int>(rValue.size()));
    pHeader->SetRawHeader(pRaw);
    pHeader->Parse(0);
    return pHeader;
}

bool IsInTree(const CSipMessageBody& rBody, const CBlob* pPayload)
{
    if (rBody.GetContent() == pPayload)
    {
        return true;
    }
    for (unsigned int u = 0; u < rBody.GetNbSipMessageBodies(); ++u)
    {
        const CSipMessageBody* pPart = rBody.GetSipMessageBody(u);
        if (pPart != nullptr && IsInTree(*pPart, pPayload))
        {
            return true;
        }
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    const std::string strInput(reinterpret_cast<const char*>(puData), uSize);
    const size_t uLineEnd = strInput.find('\n');
    const std::string strType = strInput.substr(0, uLineEnd);
    const std::string strPayload = uLineEnd == std::string::npos ? std::string() : strInput.substr(uLineEnd + 1);

    CSipHeader* pType = ContentType(strType);
    CBlob payload;
    if (!strPayload.empty())
    {
        payload.Append(reinterpret_cast<const unsigned char*>(strPayload.data()),
                       static_cast<unsigned int>(strPayload.size()));
    }
    CSipMessageBody body;
    if (QV_SUCCEEDED(body.ParseContent(*pType, &payload)))
    {
        body.SetExternalMimeHeaders(new CSipHeader(*pType), nullptr);
        const CBlob* pSdp = nullptr;
        const CBlob* pText = nullptr;
        CVector<CSceBaseComponent::SSearchedBody> vecSearched;
        vecSearched.Append(CSceBaseComponent::SSearchedBody{"application", "sdp", "session", &pSdp});
        vecSearched.Append(CSceBaseComponent::SSearchedBody{"text", "plain", nullptr, &pText});
        vecSearched.Append(CSceBaseComponent::SSearchedBody{"message", "sipfrag", "render", nullptr});
        CSceBaseComponent::GetBodies(body, g_stSceXml, vecSearched);
        if ((pSdp != nullptr && !IsInTree(body, pSdp)) || (pText != nullptr && !IsInTree(body, pText)))
        {
            __builtin_trap();
        }
        for (unsigned int u = 0; u < vecSearched.GetSize(); ++u)
        {
            // Entries left in the vector are those not satisfied.
            const CSceBaseComponent::SSearchedBody& rstEntry = vecSearched[u];
            if (rstEntry.m_ppPayload != nullptr && *rstEntry.m_ppPayload != nullptr)
            {
                __builtin_trap();
            }
        }
    }
    delete pType;
    return 0;
}
