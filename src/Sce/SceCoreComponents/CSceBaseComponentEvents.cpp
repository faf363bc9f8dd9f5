// Challenges, privacy, asserted identity, bodies and extension events of the component base.
#include "Sce/SceCoreComponents/CSceBaseComponent.h"

void CSceBaseComponent::EnableAuthenticationCallback(bool, unsigned int) {}
void CSceBaseComponent::AcceptChallenge(void*) {}
void CSceBaseComponent::RejectChallenge(void*) {}
QvResult CSceBaseComponent::RejectRequest(ISceUserConfig*, ISipServerEventControl*, const CSipPacket&)
{
    return resFE_FAIL;
}
QvResult CSceBaseComponent::SetCredentials(const CString&, const CString&, const CString&, void*)
{
    return resFE_FAIL;
}
void CSceBaseComponent::CancelAuthentication(const CString&, void*) {}
void CSceBaseComponent::EvRequest(ISipGenericSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvSuccess(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvFailure(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvRedirected(ISipRedirectionSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvCredentialsRequired(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvInvalidCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CString&,
                                             const CSipPacket&)
{
}
void CSceBaseComponent::EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl*, CList<int>&,
                                                     const CSipPacket&)
{
}
void CSceBaseComponent::EvUncertifiedPrivacy(ISipPrivacySvc*, const CSipPacket&, void*&) {}
void CSceBaseComponent::EvPrivacyDnsResolutionCompleted(ISipPrivacySvc*, bool) {}
void CSceBaseComponent::EvUntrustedProxy(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*&) {}
void CSceBaseComponent::EvUntrustedProxy(ISipUaAssertedIdentitySvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr*, const CNameAddr*, bool,
                                           const CSipPacket&, void*&)
{
}
void CSceBaseComponent::EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr*, const CNameAddr*, bool,
                                           ISipClientEventControl*, const CSipPacket&)
{
}
void CSceBaseComponent::EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*, int) {}
void CSceBaseComponent::EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, ISipClientEventControl*,
                                                  const CSipPacket&, int)
{
}
void CSceBaseComponent::EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc*, bool) {}
void CSceBaseComponent::EvUpdatePacket(ISipCoreOutputControllingSvc*, void*, void*, CSipPacket&,
                                       EUpdatingSynchronization& reSynchronization, int& rnResult)
{
    reSynchronization = eSYNCHRONOUS;
    rnResult = 0;
}
void CSceBaseComponent::EvRequestReceived(ISipPacketObserverSvc*, ISipServerEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvResponseReceived(ISipPacketObserverSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::EvChallenged(ISipGenericClientAuthenticationSvc*, ISipClientEventControl*, const CSipPacket&) {}
void CSceBaseComponent::UnhandledRequestHelper(ISipServerEventControl*, const CSipPacket&) {}
void CSceBaseComponent::GetPrivateAuthHelper(ISipClientEventControl*, IPrivateSceAuthentication*& rpAuth)
{
    rpAuth = nullptr;
}
int CSceBaseComponent::AreSupportedMediaTypes(const CSipMessageBody*)
{
    return 1;
}
QvResult CSceBaseComponent::GetBodies(const CSipMessageBody&, STraceNode&, CVector<SSearchedBody>&)
{
    return resFE_FAIL;
}
QvResult CSceBaseComponent::GetBodiesNested(const CSipMessageBody&, STraceNode&, CVector<SSearchedBody>&, unsigned int)
{
    return resFE_FAIL;
}
QvResult CSceBaseComponent::HandleInitialServerRequest(const CSipPacket&)
{
    return resFE_FAIL;
}
QvResult CSceBaseComponent::HandleServerEventData(CSceServerEventData*, ISipServerEventControl*,
                                                  ISceGenericEventInfo**)
{
    return resFE_FAIL;
}
QvResult CSceBaseComponent::HandleServerEventData(void*, ISipServerEventControl*, ISceGenericEventInfo**)
{
    return resFE_FAIL;
}
void CSceBaseComponent::DeleteServerEventData(void*) {}
