// DTMF keys of a SIP call: through the voice engine (in-band or RTP telephone events) or one SIP
// INFO request per key with an application/dtmf-relay body.
#include <cstdio>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComShared.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

#define TRACE_NODE (&g_stZevSipEngineCZezuzSipCall)

// Walks the string key by key and works out two forms of each key: a numeric code for the voice
// engine and a character for the INFO body. The transport then picks which form is sent. For "+1#"
// the voice engine gets 12, 1 and 11, while INFO requests carry A, 1 and #. An empty string sends
// nothing.
void CZezuzSipCall::SendDtmf(IEndpointAudioConfig::EEventTransport eMethod, const CString& rstrDigits)
{
    QvAssert(m_spAudioSessionControl != NULL);
    for (unsigned u = 0; u < rstrDigits.GetSize(); ++u)
    {
        const char c = rstrDigits.CStr()[u];
        uint32_t uCode = 0;
        char cSignal = c;
        if (c >= '0' && c <= '9')
        {
            uCode = static_cast<uint32_t>(c - '0');
        }
        else if (c == '*')
        {
            uCode = uDTMF_STAR;
        }
        else if (c == '#')
        {
            uCode = uDTMF_POUND;
        }
        else if (c == '+')
        {
            // The plus key is the one key whose two forms differ: code 12 for the voice engine,
            // the letter A in the INFO body.
            uCode = uDTMF_PLUS;
            cSignal = 'A';
        }
        else
        {
            QvTrace2(0, TRACE_NODE, "CZezuzSipCall(%p)::SendDtmf-Unsupported DTMF %c\n", static_cast<void*>(this), c);
            // An unknown character is skipped and the keys after it are still sent.
            continue;
        }
        switch (eMethod)
        {
        case IEndpointAudioConfig::eET_INBAND:
        case IEndpointAudioConfig::eET_RTP:
            if (m_spAudioSessionControl)
            {
                m_spAudioSessionControl->SendDtmf(uCode, eMethod);
            }
            break;
        case IEndpointAudioConfig::eET_SIP_INFO: SendDtmfInfo(cSignal); break;
        default: break;
        }
    }
}

// Builds the text, wraps it in a typed body and sends it on the current dialog. Without a call, or
// when any step before sending fails, the key is dropped and only the trace after sending tells
// the outcome, since nothing is returned.
void CZezuzSipCall::SendDtmfInfo(char cSignal)
{
    if (!m_spUaSspCall)
    {
        return;
    }
    const CSharedPtr<ISceBasicExtensionControl> spControl =
        QueryShared<ISceBasicExtensionControl>(m_spUaSspCall.Get(), IID_ISceBasicExtensionControl);
    QvAssert(spControl != NULL);
    if (spControl == nullptr)
    {
        return;
    }
    char acText[48];
    // For key 5 the text is "Signal=5" and "Duration=160", each ended by CR LF: 24 characters,
    // well inside the 48-byte buffer.
    const int nLength = snprintf(acText, sizeof(acText), "Signal=%c\r\nDuration=%u\r\n", cSignal,
                                 static_cast<unsigned>(uINFO_DTMF_DURATION_MS));
    CBlob* pContent = new (std::nothrow) CBlob();
    CSipHeader* pType = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
    CSipMessageBody* pBody = new (std::nothrow) CSipMessageBody();
    // Until AddBody is called the three objects belong to this method, so one failed allocation or
    // append frees them all; deleting a null pointer does nothing.
    if (pContent == nullptr || pType == nullptr || pBody == nullptr || nLength <= 0 ||
        QV_FAILED(pContent->Append(reinterpret_cast<const unsigned char*>(acText), static_cast<unsigned>(nLength))))
    {
        delete pContent;
        delete pType;
        delete pBody;
        return;
    }
    pType->GetTokenForm().m_tok1 = "application";
    pType->GetTokenForm().m_tok2 = "dtmf-relay";
    // The body takes the content and the type in every case.
    if (QV_FAILED(pBody->AddBody(pContent, pType, nullptr)))
    {
        // Only the body is deleted here, because the content and the type already belong to it;
        // deleting them too would free them twice.
        delete pBody;
        return;
    }
    const QvResult res = spControl->SendRequest(eSIPMETHODTYPE_INFO, nullptr, nullptr, pBody, nullptr);
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::SendDtmfInfo-%c sent: 0x%08X.", static_cast<void*>(this), cSignal,
             static_cast<unsigned>(res));
}
