// Contact, Route and request building of the component base.
#include "Sce/SceCoreComponents/CSceBaseComponent.h"

#include "SipStack/SipParser/CSipHeader.h"

QvResult CSceBaseComponent::UpdatePeerCapabilities(const CSipPacket&, CSipHeader*& rpUnsupported)
{
    rpUnsupported = nullptr;
    return resFE_FAIL;
}

QvResult CSceBaseComponent::VerifyRequiredPeerCapabilities(const CSipPacket&, CSipHeader*& rpUnsupported) const
{
    rpUnsupported = nullptr;
    return resFE_FAIL;
}

QvResult CSceBaseComponent::VerifyServerRequest(const CSipPacket&, ISipServerEventControl*)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ConfigureUserAgentSvc(const CNameAddr&, const IUri*)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ConfigureUserAgentSvc(const CSipPacket&)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ConfigureUserAgentSvcHelper(const IUri*, bool)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ClientUpdateUserAgentSvcHelper(const IUri*)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ClientUpdateRequestTargetHelper(const IUri*)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::ClientUpdatePreLoadedRouteHelper()
{
    return resS_OK;
}

QvResult CSceBaseComponent::ClientUpdateContactHelper()
{
    return resFE_FAIL;
}

CSipHeader* CSceBaseComponent::BuildContactHelper(EContactType, IUri::EUriType) const
{
    return nullptr;
}

CSipHeader* CSceBaseComponent::BuildPreLoadedRouteHelper(IUri::EUriType) const
{
    return nullptr;
}

QvResult CSceBaseComponent::ValidateUriTypeHelper(IUri::EUriType, CNameAddr&) const
{
    return resFE_FAIL;
}

CSipHeader* CSceBaseComponent::BuildDeviceContactHelper(IUri::EUriType) const
{
    return nullptr;
}

CSipHeader* CSceBaseComponent::BuildUserContactHelper(IUri::EUriType) const
{
    return nullptr;
}

void CSceBaseComponent::AddCapabilitiesToContactHelper(EContactType, CSipHeader*&) const
{
}

void CSceBaseComponent::UpdateUaCapabilitiesHelper(EContactType, const CSceSipFeatureSet*, CSipHeader*&) const
{
}

void CSceBaseComponent::UpdateUaCapabilitiesHelper(EContactType, const CSceSipFeatureSet*,
                                                   CVector<CSipHeader*>&) const
{
}

QvResult CSceBaseComponent::SetUaCapabilities(CSceSipFeatureSet*)
{
    return resFE_FAIL;
}

void CSceBaseComponent::UpdatePreLoadedRoute()
{
}

void CSceBaseComponent::OnUserAgentServiceConfigured(int, CTelUri*, CList<CSipUri>*)
{
}

QvResult CSceBaseComponent::SendRequest(ESipMethodType, void*, CHeaderList*, CSipMessageBody*, CSceCallerPreferences*)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::SendRequestHelper(ESipMethodType, void*, CHeaderList*, CSipMessageBody*,
                                              CSceCallerPreferences*, ISipClientTransaction*& rpTransaction)
{
    rpTransaction = nullptr;
    return resFE_FAIL;
}

QvResult CSceBaseComponent::AddCallerPrefs(const CSceCallerPreferences*, CHeaderList&)
{
    return resFE_FAIL;
}

QvResult CSceBaseComponent::GenerateCallerPrefHeaders(const CVector<const CSceSipFeatureSet*>&, ESipHeaderType,
                                                      CSipHeader*& rpHeaders)
{
    rpHeaders = nullptr;
    return resFE_FAIL;
}

void CSceBaseComponent::ReceiveResponseHelper(ISipClientEventControl*, const CSipPacket&)
{
}

QvResult CSceBaseComponent::ReIssueRequestHelper(ISipClientEventControl*)
{
    return resFE_FAIL;
}

void CSceBaseComponent::TransactionChanged(ISipClientTransaction*, ISipClientTransaction*)
{
}
