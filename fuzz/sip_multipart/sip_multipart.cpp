// Multipart bodies on arbitrary input: the first line is the Content-Type value, the rest the
// payload. A body that parses is copied, written and read back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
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

void Walk(const CSipMessageBody& rBody, unsigned int uDepth)
{
    for (unsigned int i = 0; i < rBody.GetNbSipMessageBodies(); ++i)
    {
        const CSipMessageBody* pPart = rBody.GetSipMessageBody(i);
        const CBlob* pContent = pPart->GetContent();
        // Content always ends with two zero bytes past its size.
        if (pContent != nullptr && pContent->GetData() != nullptr &&
            (pContent->GetData()[pContent->GetSize()] != 0 || pContent->GetData()[pContent->GetSize() + 1] != 0))
        {
            __builtin_trap();
        }
        Walk(*pPart, uDepth + 1);
    }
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
        Walk(body, 0);
        CSipMessageBody copy(body);
        CBlob written;
        copy.Serialize(written);
        CSipHeader* pWrittenType = copy.GetContentType() != nullptr ? new CSipHeader(*copy.GetContentType()) : nullptr;
        if (pWrittenType != nullptr)
        {
            if (QV_FAILED(pWrittenType->SetRawHeader(nullptr)))
            {
                abort();
            }
            CSipMessageBody again;
            again.ParseContent(*pWrittenType, &written);
            delete pWrittenType;
        }
    }
    delete pType;
    return 0;
}
