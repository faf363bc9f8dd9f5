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
#include "support/SipBodyInput.h"

namespace
{
bool Initialize()
{
    test_support::InitializeSipHeaderModules();
    return true;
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
    CBlob payload;
    CSipMessageBody body;
    QvResult res = resS_OK;
    CSipHeader* pType = test_support::ParseTypedBody(puData, uSize, payload, body, res);
    if (QV_SUCCEEDED(res))
    {
        // Refused only without a usable type: the code below then meets the body as the engine would.
        static_cast<void>(body.SetExternalMimeHeaders(new CSipHeader(*pType), nullptr));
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
