/*
 * Prepares each new SIP context for the account in use and gives default answers to the other
 * extension callbacks. EvSipContextCreated reads the active account anew for each context, so a
 * change of account reaches only contexts created later. Unhandled requests are rejected through
 * the component that reported them, while responses and challenges are ignored. The settings
 * pointer is the only state; it is not owned and must outlive the object.
 */
#include "ZevEngine/ZevCall/CZezuzSceBase.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCoreSvc/ISipDestinationSelectionSvc.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/ISipRegistrationSvc.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

CZezuzSceBase::CZezuzSceBase(CZezuzSettings* pSettings) : m_pSettings(pSettings)
{
    QvAssert(pSettings != nullptr);
}

void CZezuzSceBase::EvUnhandledRequest(ISceBasicExtensionControl* pComponent, ISceUserConfig* pUserConfig,
                                       ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest,
                                       IEComUnknown* /*pAdditionalInfo*/)
{
    // Without a component there is nothing to reject through, and the request gets no answer here.
    if (pComponent != nullptr)
    {
        pComponent->RejectRequest(pUserConfig, pServerEventCtrl, rRequest);
    }
}

void CZezuzSceBase::EvResponse(ISceBasicExtensionControl*, ISceUserConfig*, void*, const CSipPacket&)
{
}

void CZezuzSceBase::EvChallenged(ISceBasicExtensionControl*, const CSipPacket&, void*)
{
}

void CZezuzSceBase::EvSipContextCreated(ISceBasicExtensionControl* /*pComponent*/, ISipContext* pContext)
{
    if (pContext == nullptr)
    {
        return;
    }
    // The shared reference keeps the account alive until the method returns, even if another
    // account becomes active meanwhile.
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    // A missing account skips only the proxy route; contact matching below is still set.
    if (pAccount == nullptr)
    {
        QvTrace2(0, &g_stZevEngineCZezuzSceBase, "CZezuzSceBase(%p)::EvSipContextCreated-No Active account",
                 static_cast<void*>(this));
    }
    else if (pAccount->IsProxyEnabled() && pAccount->DoesProxyUseSendThroughDomain())
    {
        CSipUri* pUri = new (std::nothrow) CSipUri();
        CString strProxy = pAccount->GetProxyAddress();
        const char* pcPos = strProxy.CStr();
        if (pUri != nullptr && QV_SUCCEEDED(pUri->Parse(IUri::eSPECIAL_CHARACTERS_ALLOWED, pcPos)))
        {
            // Port 0 leaves the URI as parsed. With port 5070, for example, the forced destination
            // carries 5070.
            if (pAccount->GetProxyPort() != 0)
            {
                pUri->GetHostPort().SetPort(pAccount->GetProxyPort());
            }
            CSharedPtr<ISipDestinationSelectionSvc> spSelection;
            pContext->QueryIf(&IID_ISipDestinationSelectionSvc, spSelection.Receive());
            QvAssert(spSelection.Get() != nullptr);
            if (spSelection.Get() != nullptr)
            {
                spSelection->ForceDestination(*pUri);
            }
        }
        delete pUri;
    }
    CSharedPtr<ISipRegistrationSvc> spRegistration;
    // A context that offers no registration service is left as it is.
    if (QV_SUCCEEDED(pContext->QueryIf(&IID_ISipRegistrationSvc, spRegistration.Receive())) &&
        spRegistration.Get() != nullptr)
    {
        spRegistration->SetContactMatchingType(4);
    }
}
