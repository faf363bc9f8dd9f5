// Watcher-information documents on arbitrary input: the whole input is the document, read twice
// by a parser whose versions start at 0; every reported text is read to its end.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceWatcherInfoParser.h"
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
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo& rstInfo, bool) override
    {
        g_uSink += Touch(rstInfo.m_pszWatcherUri) + Touch(rstInfo.m_pszId) + Touch(rstInfo.m_pszDisplayName) +
                   Touch(rstInfo.m_pszLanguage) + rstInfo.m_eStatus + rstInfo.m_eEvent;
    }
    void EvWatcherInfoUpdateDone() override { ++g_uSink; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = test_support::InitializeParserModules();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    CSipHeader* pType = test_support::NewContentType("application/watcherinfo+xml", 27);
    CBlob payload;
    if (uSize != 0)
    {
        payload.Append(puData, static_cast<unsigned int>(uSize));
    }
    CSipMessageBody body;
    body.ParseContent(*pType, &payload);
    // Refused only without a usable type: the code below then meets the body as the engine would.
    static_cast<void>(body.SetExternalMimeHeaders(pType, nullptr));
    COwner owner;
    CSceWatcherInfoParser parser(owner);
    parser.ProcessWatcherInfo(&body);
    parser.ProcessWatcherInfo(&body);
    return 0;
}
