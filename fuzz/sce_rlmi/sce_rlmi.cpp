// Resource-list bodies on arbitrary input: the first line is the Content-Type value (an RLMI
// document or a multipart/related body with nested lists), the rest the payload. The body is
// read twice by a parser whose versions start empty; every report is read to its end.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceResourceListParser.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "support/SceParserModules.h"
#include "support/SipBodyInput.h"

namespace
{
size_t g_uSink = 0;

size_t Touch(const char* psz)
{
    return psz != nullptr ? strlen(psz) : 0;
}

class COwner : public test_support::CParserOwner
{
public:
    void RefreshAfterMissedUpdate(bool) override { ++g_uSink; }
    void EvResourceListUpdate(const char* pszUri, CVector<CXmlElement*>& rvecpNames, bool) override
    {
        g_uSink += Touch(pszUri);
        for (unsigned int i = 0; i < rvecpNames.GetSize(); ++i)
        {
            g_uSink += Touch(rvecpNames[i]->GetValue());
        }
    }
    void EvResourceListUpdateDone() override { ++g_uSink; }
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo* pstInfo) override
    {
        g_uSink += Touch(pstInfo->m_pszResourceUri) + Touch(pstInfo->m_pszListUri);
        for (unsigned int i = 0; i < pstInfo->m_vecpNames.GetSize(); ++i)
        {
            g_uSink += Touch(pstInfo->m_vecpNames[i]->GetName());
        }
        for (unsigned int i = 0; i < pstInfo->m_vecpInstances.GetSize(); ++i)
        {
            const SResourceListInstanceInfo* pstInstance = pstInfo->m_vecpInstances[i];
            g_uSink += Touch(pstInstance->m_pszId) + pstInstance->m_eState;
            const CBlob* pContent = pstInstance->m_pBody != nullptr ? pstInstance->m_pBody->GetContent() : nullptr;
            if (pContent != nullptr && pContent->GetSize() != 0)
            {
                g_uSink += pContent->GetData()[pContent->GetSize() - 1];
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = test_support::InitializeParserModules();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    CBlob payload;
    CSipMessageBody body;
    QvResult res = resS_OK;
    CSipHeader* pType = test_support::ParseTypedBody(puData, uSize, payload, body, res);
    // Refused only without a usable type: the code below then meets the body as the engine would.
    static_cast<void>(body.SetExternalMimeHeaders(pType, nullptr));
    COwner owner;
    CSceResourceListParser parser(owner);
    parser.ProcessResourceList(&body);
    parser.ProcessResourceList(&body);
    return 0;
}
