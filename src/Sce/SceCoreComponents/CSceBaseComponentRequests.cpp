// Contact, Route and request building of the component base: the user-agent service's From, To,
// target, Route and Contact, the peer's capabilities, and the application's generic requests.
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCommon/ISceGlobalConfig.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

namespace
{
// A true result also means the object is a CSipUri, which is what allows the static_cast to that
// type in ValidateUriTypeHelper.
bool IsSipOrSips(IUri::EUriType eType)
{
    return eType == IUri::eSIP || eType == IUri::eSIPS;
}

// Appends a chain to another, creating it when empty.
void AppendChain(CSipHeader*& rpChain, CSipHeader* pMore)
{
    // Ignoring null lets callers pass the result of a nothrow new directly: a failed allocation
    // drops that one header and leaves the chain as it was.
    if (pMore == nullptr)
    {
        return;
    }
    if (rpChain == nullptr)
    {
        // The first header becomes the head, so rpChain has to start as null. Later headers go
        // behind it, and the order of the calls is the order of the headers.
        rpChain = pMore;
    }
    else
    {
        rpChain->AppendNextHeader(pMore, false);
    }
}

CSipHeader* NewContact(const CString& rstrHost, uint16_t uPort, const CString& rstrUser, bool bSecure)
{
    CSipHeader* pContact = new (std::nothrow) CSipHeader(eHDR_CONTACT);
    if (pContact != nullptr)
    {
        // Port 0 is how callers ask for the default port of the scheme, as
        // BuildNetworkInterfaceContacts does. bSecure picks between a sips and a sip URI. The last
        // argument is the display name, left empty here.
        pContact->GetInternalNameAddr().SetSipUri(rstrHost, uPort, rstrUser,
                                                  bSecure ? CSipUri::eSECURE : CSipUri::eUNSECURE, CString());
    }
    return pContact;
}

CSipHeader* NewContactFromUri(const IUri& rUri)
{
    CSipHeader* pContact = new (std::nothrow) CSipHeader(eHDR_CONTACT);
    if (pContact != nullptr)
    {
        // Assigning the URI replaces only the address part of the new header. The caller keeps its
        // own rUri, so a GRUU held by the configuration is not tied to the lifetime of the
        // Contact.
        pContact->GetInternalNameAddr() = rUri;
    }
    return pContact;
}

ISceGlobalConfig::ELocalAddressType GetLocalAddressType()
{
    const CSharedPtr<ISceGlobalConfig> spGlobal = SceHeldGlobalConfig();
    // Without a global configuration the Contacts carry IP addresses, the choice that needs no
    // FQDN to be known for an interface.
    return spGlobal ? spGlobal->GetLocalAddressType() : ISceGlobalConfig::eLOCAL_ADDRESS_IP;
}

}  // namespace

// ---- Client configuration ----

QvResult CSceBaseComponent::ConfigureUserAgentSvc(const CNameAddr& rPeerAddr, const IUri* pTarget)
{
    if (pTarget == nullptr || m_spContext == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The service and the configurations are let go before the helper, which may call into the child.
    {
        const CSharedPtr<ISipUserAgentSvc> spUaSvc =
            QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
        QvAssert(spUaSvc.Get() != nullptr);
        if (!spUaSvc)
        {
            return resFE_FAIL;
        }
        // These defaults decide what a missing configuration means: the component defers to the
        // user, and the user has privacy disabled. If neither interface can be queried, the user's
        // real address is used.
        unsigned int uComponentMode = ISceUserIdentityConfig::ePRIVACY_INHERIT;
        unsigned int uUserMode = ISceUserIdentityConfig::ePRIVACY_DISABLED;
        const CSharedPtr<ISceUserIdentityConfig> spComponentPrivacyConfig =
            QueryShared<ISceUserIdentityConfig>(m_spComponentIdentityConfig.Get(), IID_ISceUserIdentityConfig);
        QvAssert(spComponentPrivacyConfig.Get() != nullptr);
        if (spComponentPrivacyConfig)
        {
            uComponentMode = spComponentPrivacyConfig->GetPrivacyMode();
        }
        const CSharedPtr<ISceUserIdentityConfig> spPrivacyConfig =
            QueryShared<ISceUserIdentityConfig>(m_spUserConfig.Get(), IID_ISceUserIdentityConfig);
        QvAssert(spPrivacyConfig.Get() != nullptr);
        if (spPrivacyConfig)
        {
            uUserMode = spPrivacyConfig->GetPrivacyMode();
        }

        // The component's own mode wins and the user's mode counts only when the component
        // inherits. With a component mode of 2 the From is anonymous whatever the user chose. With
        // inherit and a user mode of 2 it is anonymous too. A component mode below 2 other than
        // inherit keeps the user's address even if the user's mode is 2.
        if (uComponentMode >= 2 || (uComponentMode == ISceUserIdentityConfig::ePRIVACY_INHERIT && uUserMode >= 2))
        {
            // The anonymous From of RFC 3261 section 8.1.1.3.
            CNameAddr anonymous;
            anonymous.SetSipUri(CString("anonymous.invalid"), 0, CString("anonymous"), CSipUri::eUNSECURE,
                                CString("\"Anonymous\""));
            spUaSvc->SetLocalAddr(anonymous);
        }
        else if (m_spUserConfig != nullptr)
        {
            spUaSvc->SetLocalAddr(m_spUserConfig->GetUserAddress());
        }
        spUaSvc->SetRemoteAddr(rPeerAddr);
    }

    // The copy outlives this call because the helper may have to wait for the persistent
    // connection, and the caller's pTarget may be gone by then. Deleting the previous one first
    // means that only the latest target is ever pending.
    delete m_pPendingTarget;
    m_pPendingTarget = pTarget->GenerateCopy();
    return ConfigureUserAgentSvcHelper(m_pPendingTarget, true);
}

QvResult CSceBaseComponent::ConfigureUserAgentSvcHelper(const IUri* pTarget, bool bFromConfigure)
{
    QvResult res = resS_OK;
    CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    // The target type matters here only for the ENUM case below. A tel target with any other TEL
    // URI behaviour goes through the same branches as a sip or sips target.
    const bool bTelTarget = pTarget != nullptr && pTarget->GetUriType() == IUri::eTEL;
    if (bTelTarget && m_spUserConfig != nullptr &&
        m_spUserConfig->GetTelUriBehavior() == ISceUserConfig::eTELURI_RESOLVE_ENUM)
    {
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ConfigureUserAgentSvcHelper-QVD_SIPSTACK_ENABLE_SIP_ENUM_SVC_SUPPORT is not "
                 "defined and is required for TEL URIs to be resolved, acting as if "
                 "ISceUserConfig::eTELURI_DONTRESOLVE is set.",
                 static_cast<void*>(this));
        // ENUM resolution is not built in, so the tel URI is used as it stands. This branch comes
        // before the persistent connection test, so such a target does not wait for the
        // connection.
        res = ClientUpdateUserAgentSvcHelper(pTarget);
    }
    else if (spSecurity && spSecurity->IsPersistentTlsConnectionEnabled() && !m_bPersistentConnectionUp)
    {
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ConfigureUserAgentSvcHelper-Waiting for persistent connection to be "
                 "established.",
                 static_cast<void*>(this));
        // Returning here skips the deletion of m_pPendingTarget and the call to
        // OnUserAgentServiceConfigured. The target therefore stays pending, and the child hears
        // nothing until the helper runs again with the connection up.
        return resSW_SCE_WAITING_PERSISTENT_CONNECTION;
    }
    else if (pTarget != nullptr)
    {
        res = ClientUpdateUserAgentSvcHelper(pTarget);
    }
    // Let go before the child hears of the outcome.
    spSecurity.Reset(nullptr);

    if (QV_FAILED(res))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ConfigureUserAgentSvcHelper-Could not update user agent service. [(%x) "
                 "\"%s\"]",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
    }
    // pTarget may be the pending target itself: it is not used after this.
    delete m_pPendingTarget;
    m_pPendingTarget = nullptr;

    // The outcome is reported once. A failure during ConfigureUserAgentSvc goes back as its return
    // value, and the child is not called. On a later run there is no such caller, so a failure is
    // passed to OnUserAgentServiceConfigured instead and the helper itself returns resS_OK.
    if (QV_SUCCEEDED(res) || !bFromConfigure)
    {
        if (QV_SUCCEEDED(res))
        {
            // The extension manager is told before the child, so it knows about the context before
            // the child can act on it, for instance by sending a request.
            NotifyExtensionMgrOfCreatedSipContext();
        }
        OnUserAgentServiceConfigured(static_cast<int>(res), nullptr, nullptr);
        return resS_OK;
    }
    return res;
}

void CSceBaseComponent::OnUserAgentServiceConfigured(int, CTelUri* pTelUri, CList<CSipUri>* plstSipUris)
{
    // Both pointers are owned by whoever receives this call. Taking them into COwned frees them on
    // return even though this base version makes no use of them. An override inherits the same
    // duty.
    COwned<CTelUri> pOwnedTelUri(pTelUri);
    COwned<CList<CSipUri>> pOwned_plstSipUris(plstSipUris);
    QvTrace2(0, &m_pstTraceNode,
             "CSceBaseComponent(%p)::OnUserAgentServiceConfigured-This method must be overloaded by child components "
             "that want to support TEL-URI resolution (ENUM).",
             static_cast<void*>(this));
    // ConfigureUserAgentSvcHelper calls this method on each success, with null for both pointers,
    // and not just for tel targets. A component that configures its service through the base
    // therefore needs its own override, or it ends up at this assertion.
    QvAssert(false);
}

QvResult CSceBaseComponent::ClientUpdateUserAgentSvcHelper(const IUri* pTarget)
{
    // The order of the three steps matters. The route is built from the scheme of the current
    // target, and the Contact from the schemes of both target and route, so each step reads what
    // the one before it stored in the service. The first failure stops the sequence.
    QvResult res = ClientUpdateRequestTargetHelper(pTarget);
    if (QV_SUCCEEDED(res))
    {
        res = ClientUpdatePreLoadedRouteHelper();
    }
    if (QV_SUCCEEDED(res))
    {
        res = ClientUpdateContactHelper();
    }
    return res;
}

QvResult CSceBaseComponent::ClientUpdateRequestTargetHelper(const IUri* pTarget)
{
    if (pTarget == nullptr || m_spContext == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A user configuration without the security interface counts as eSIGSEC_NONE. Sip targets then
    // pass unchanged and sips targets are refused.
    unsigned int uPolicy = ISceUserSecurityConfig::eSIGSEC_NONE;
    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    if (spSecurity)
    {
        uPolicy = spSecurity->GetSignalingSecurityPolicy();
    }

    const IUri::EUriType eType = pTarget->GetUriType();
    IUri* pSecureCopy = nullptr;
    const IUri* pChosen = pTarget;
    if (eType == IUri::eSIPS && uPolicy == ISceUserSecurityConfig::eSIGSEC_NONE)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ClientUpdateRequestTargetHelper-Cannot use SIPS URI when security policy is "
                 "ISceUserSecurityConfig::eSIGSEC_NONE.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (eType == IUri::eSIP && uPolicy == ISceUserSecurityConfig::eSIGSEC_POLICY_0)
    {
        pSecureCopy = pTarget->GenerateCopy();
        if (pSecureCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        static_cast<CSipUri*>(pSecureCopy)->SetSecureFlag(true);
        pChosen = pSecureCopy;
    }
    else if (!IsSipOrSips(eType))
    {
        // Only a sip URI can be turned into a sips one by setting a flag. A tel URI has no such
        // form, so a policy that demands sips has to refuse it, while under other policies it is
        // sent as it is.
        if (uPolicy == ISceUserSecurityConfig::eSIGSEC_POLICY_0)
        {
            QvTrace2(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::ClientUpdateRequestTargetHelper-Don't know how to convert from %s URI to "
                     "SIPS URI.",
                     static_cast<void*>(this), pTarget->GetScheme());
            return resFE_FAIL;
        }
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ClientUpdateRequestTargetHelper-Sending using a non-sip and non-sips URI.",
                 static_cast<void*>(this));
    }

    const CSharedPtr<ISipUserAgentSvc> spUaSvc = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    QvAssert(spUaSvc.Get() != nullptr);
    if (spUaSvc)
    {
        // Replacing the target headers keeps parts of an earlier target from staying behind when
        // the service is configured again.
        spUaSvc->SetCurrentTarget(pChosen, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
    }
    // The copy is only lent to SetCurrentTarget and goes away here. In the other cases pSecureCopy
    // is still null and the delete does nothing.
    delete pSecureCopy;
    return resS_OK;
}

QvResult CSceBaseComponent::ClientUpdatePreLoadedRouteHelper()
{
    const CSharedPtr<ISipUserAgentSvc> spUaSvc = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    if (!spUaSvc)
    {
        return resS_OK;
    }
    // The current target is read back from the service, not taken from the caller, because the
    // previous step may have upgraded it. A sip URI that became sips must give a sips route.
    const IUri* pCurrentTarget = spUaSvc->GetCurrentTarget();
    QvAssert(pCurrentTarget != nullptr);
    CSipHeader* pRoute = pCurrentTarget != nullptr ? BuildPreLoadedRouteHelper(pCurrentTarget->GetUriType()) : nullptr;
    if (pRoute == nullptr)
    {
        // Having no route is a normal configuration, so it is traced and still counts as success.
        // The route already in the service, if there is one, is left alone.
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ClientUpdatePreLoadedRouteHelper-Could not get the preloaded route.",
                 static_cast<void*>(this));
    }
    else
    {
        spUaSvc->SetPreloadedRoute(pRoute);
    }
    return resS_OK;
}

void CSceBaseComponent::UpdatePreLoadedRoute()
{
    if (m_spContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::UpdatePreLoadedRoute-Internal context is NULL",
                 static_cast<void*>(this));
        return;
    }
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::UpdatePreLoadedRoute-User configuration is NULL",
                 static_cast<void*>(this));
        return;
    }
    const CSharedPtr<ISipUserAgentSvc> spUaSvc = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    if (!spUaSvc)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::UpdatePreLoadedRoute-Could not query UserAgentSvc from the context.",
                 static_cast<void*>(this));
        return;
    }
    const IUri* pCurrentTarget = spUaSvc->GetCurrentTarget();
    QvAssert(pCurrentTarget != nullptr);
    // Without a current target the route is built as for sip, which leaves the configured URIs as
    // they are. The scheme makes a difference only when it is sips.
    const IUri::EUriType eType = pCurrentTarget != nullptr ? pCurrentTarget->GetUriType() : IUri::eSIP;
    // A null result is passed on too, unlike in ClientUpdatePreLoadedRouteHelper. This method
    // brings the service in line with a configuration that may have changed, including one that no
    // longer has a route.
    spUaSvc->SetPreloadedRoute(BuildPreLoadedRouteHelper(eType));
}

CSipHeader* CSceBaseComponent::BuildPreLoadedRouteHelper(IUri::EUriType eUriType) const
{
    if (m_spUserConfig == nullptr)
    {
        return nullptr;
    }
    // Both headers belong to the configuration. The code below works on copies, since the chain is
    // handed to the service and its URIs may be changed to sips on the way.
    const CSipHeader* pPreLoaded = m_spUserConfig->GetPreLoadedRoute();
    const CSipHeader* pService = m_spUserConfig->GetServiceRoute();
    CSipHeader* pRoute = nullptr;
    // The treatment selects the source: 0 takes the preloaded route alone, 1 the service route
    // alone, 2 both of them. Any other value gives no route. A selected source that is not
    // configured adds nothing, so the result can be null for each treatment.
    switch (static_cast<unsigned int>(m_spUserConfig->GetServiceRouteTreatment()))
    {
    case 0:
        if (pPreLoaded != nullptr)
        {
            pRoute = new (std::nothrow) CSipHeader(*pPreLoaded);
        }
        break;
    case 1:
        if (pService != nullptr)
        {
            pRoute = new (std::nothrow) CSipHeader(*pService);
        }
        break;
    case 2:
        if (pPreLoaded != nullptr)
        {
            pRoute = new (std::nothrow) CSipHeader(*pPreLoaded);
        }
        if (pService != nullptr)
        {
            // The preloaded hops stay in front, and since Route entries are visited from the top,
            // the request passes them before the service route. With no preloaded route pRoute is
            // still null, and AppendChain makes the service route the head.
            AppendChain(pRoute, new (std::nothrow) CSipHeader(*pService));
        }
        break;
    default: break;
    }
    for (CSipHeader* pHeader = pRoute; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        // This call changes the header as well as checking it. For a sips target, a configured
        // sip:proxy.example.com becomes sips:proxy.example.com, so the request does not leave the
        // secure scheme at one of its hops.
        const QvResult res = ValidateUriTypeHelper(eUriType, pHeader->GetInternalNameAddr());
        QvAssert(((int32_t)res >= 0));
    }
    return pRoute;
}

QvResult CSceBaseComponent::ValidateUriTypeHelper(IUri::EUriType eUriType, CNameAddr& rNameAddr) const
{
    QvAssert(rNameAddr.GetUri() != nullptr);
    if (rNameAddr.GetUri() == nullptr)
    {
        return resFE_FAIL;
    }
    // The type has to be checked before the cast below, because a URI of another scheme is not a
    // CSipUri.
    if (!IsSipOrSips(rNameAddr.GetUri()->GetUriType()))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ValidateUriTypeHelper-Configured Route has invalid URI type, must be SIP or "
                 "SIPS: URI type: \"%s\"",
                 static_cast<const void*>(this), rNameAddr.GetUri()->GetScheme());
        QvAssert(false);
        return resFE_FAIL;
    }
    // The scheme is only ever raised. A sip URI becomes sips when sips is asked for, but a sips
    // URI is left as it is when sip is asked for. BuildContactHelper relies on the same rule for
    // Contacts.
    if (eUriType == IUri::eSIPS)
    {
        static_cast<CSipUri*>(rNameAddr.GetUri())->SetSecureFlag(true);
    }
    return resS_OK;
}

// ---- Contacts ----

QvResult CSceBaseComponent::ClientUpdateContactHelper()
{
    const CSharedPtr<ISipUserAgentSvc> spUaSvc = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    QvAssert(spUaSvc.Get() != nullptr);
    if (!spUaSvc)
    {
        return resFE_FAIL;
    }
    IUri::EUriType eScheme = IUri::eSIP;
    const IUri* pTarget = spUaSvc->GetCurrentTarget();
    const CSipHeader* pRoute = spUaSvc->GetPreloadedRoute();
    if ((pTarget != nullptr && pTarget->GetUriType() == IUri::eSIPS) ||
        (pRoute != nullptr && pRoute->GetInternalNameAddr().GetUri() != nullptr &&
         pRoute->GetInternalNameAddr().GetUri()->GetUriType() == IUri::eSIPS))
    {
        eScheme = IUri::eSIPS;
    }
    CSipHeader* pContact = BuildContactHelper(eCONTACT_USER, eScheme);
    if (pContact == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::ClientUpdateContactHelper-Could not create a contact header.",
                 static_cast<void*>(this));
        // A request that creates a dialog needs a Contact for the peer to answer to, so unlike a
        // missing route this is an error and makes the whole configuration fail.
        return resFE_FAIL;
    }
    // The service takes the header over; it is neither deleted nor used here afterwards.
    const QvResult res = spUaSvc->AddLocalContact(pContact);
    QvAssert(QV_SUCCEEDED(res));
    return resS_OK;
}

QvResult CSceBaseComponent::ConfigureUserAgentSvc(const CSipPacket& rRequest)
{
    const CSharedPtr<ISipUserAgentSvc> spUaSvc = QueryShared<ISipUserAgentSvc>(m_spContext.Get(), IID_ISipUserAgentSvc);
    QvAssert(spUaSvc.Get() != nullptr);
    if (!spUaSvc)
    {
        return resFE_FAIL;
    }
    // On the server side the scheme comes from the request received, not from a target of our own.
    // Only the Contact is set here: local and remote addresses, target and route are left to the
    // service.
    const IUri::EUriType eScheme = ContactSchemeFor(rRequest);
    CSipHeader* pContact = BuildContactHelper(eCONTACT_USER, eScheme);
    if (pContact == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::ConfigureUserAgentSvcExit-Could not get a local contact.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    spUaSvc->AddLocalContact(pContact);
    return resS_OK;
}

CSipHeader* CSceBaseComponent::BuildContactHelper(EContactType eType, IUri::EUriType eUriType) const
{
    CSipHeader* pContacts = nullptr;
    switch (eType)
    {
    case eCONTACT_DEVICE: pContacts = BuildDeviceContactHelper(eUriType); break;
    case eCONTACT_USER: pContacts = BuildUserContactHelper(eUriType); break;
    default: QvAssert(false); return nullptr;
    }
    // The builders may return URIs of the other scheme, for example a sip GRUU when sips was asked
    // for. This pass raises them to sips, so it applies to each source of Contacts. A null chain
    // skips the loop.
    for (CSipHeader* pHeader = pContacts; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        const QvResult res = ValidateUriTypeHelper(eUriType, pHeader->GetInternalNameAddr());
        QvAssert(((int32_t)res >= 0));
    }
    // The feature tags go in last, once the chain is complete, so that each Contact in it carries
    // them. A null chain is accepted.
    AddCapabilitiesToContactHelper(eType, pContacts);
    return pContacts;
}

CSipHeader* CSceBaseComponent::BuildUserContactHelper(IUri::EUriType eUriType) const
{
    if (const CSharedPtr<ISceGruuConfig> spGruu = QueryShared<ISceGruuConfig>(m_spUserConfig.Get(), IID_ISceGruuConfig))
    {
        CSipHeader* pContact = nullptr;
        // The order of preference is the temporary GRUU, if privacy is 2 or more and there is one,
        // then the public GRUU, then the device's own addresses. A temporary GRUU does not show
        // the user's address of record, while a public one does.
        const CSipUri* pTemp = GetUserIdentityPrivacyMode() >= 2 ? spGruu->GetTempGruu() : nullptr;
        if (pTemp != nullptr)
        {
            CBlob blob;
            pTemp->Serialize(blob);
            // The serialized URI is a blob with a size and no promise of a terminator, so the
            // precision in %.*s limits what is printed.
            QvTrace4(0, &m_pstTraceNode,
                     "CSceUserConfig(%p)::BuildUserContactHelper-Returning temporary GRUU: \"%.*s\"",
                     static_cast<const void*>(this), static_cast<int>(blob.GetSize()),
                     reinterpret_cast<const char*>(blob.GetData()));
            pContact = NewContactFromUri(*pTemp);
        }
        else if (spGruu->GetPublicGruu() != nullptr)
        {
            CBlob blob;
            spGruu->GetPublicGruu()->Serialize(blob);
            QvTrace4(0, &m_pstTraceNode, "CSceUserConfig(%p)::BuildUserContactHelper-Returning public GRUU: \"%.*s\"",
                     static_cast<const void*>(this), static_cast<int>(blob.GetSize()),
                     reinterpret_cast<const char*>(blob.GetData()));
            pContact = NewContactFromUri(*spGruu->GetPublicGruu());
        }
        // A failed allocation ends up here with null as well and is treated like a missing GRUU:
        // the device Contact is used instead.
        if (pContact != nullptr)
        {
            return pContact;
        }
    }
    return BuildDeviceContactHelper(eUriType);
}

CSipHeader* CSceBaseComponent::BuildDeviceContactHelper(IUri::EUriType eUriType) const
{
    if (m_spUserConfig == nullptr)
    {
        return nullptr;
    }
    // 1. Forced Contacts of the scheme asked for, and nothing else.
    const CSipHeader* pForced = m_spUserConfig->GetForcedContact();
    if (pForced != nullptr)
    {
        QvTrace4(0, &m_pstTraceNode, "CSceBaseComponent(%p)::BuildDeviceContactHelper- Returning Forced contact.",
                 static_cast<const void*>(this));
        // The forced Contacts are final. If none has the scheme asked for, the result is null and
        // the caller fails; the persistent connection and the interfaces are not tried.
        return CopyForcedContacts(*pForced, eUriType);
    }
    CSharedPtr<ISipCoreConfig> spSipCoreConfig;
    CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spSipCoreConfig.Receive());
    QvAssert(spSipCoreConfig.Get() != nullptr);
    CSipNetworkInterfaceList* pNetworkInterfaceList =
        spSipCoreConfig ? spSipCoreConfig->GetNetworkInterfaceListInstance() : nullptr;
    const bool bFqdn = GetLocalAddressType() == ISceGlobalConfig::eLOCAL_ADDRESS_FQDN;

    // 2. The local address of the user's persistent connection.
    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    // A local address here means the user's traffic goes over one known connection, so its address
    // is the one to announce. This choice is final too: if no host can be found for it, the
    // interfaces are not used as a fallback.
    const CSocketAddr* pPersistentAddr = spSecurity ? spSecurity->GetPersistentConnectionLocalAddress() : nullptr;
    if (pPersistentAddr != nullptr)
    {
        return BuildPersistentConnectionContact(*pPersistentAddr, pNetworkInterfaceList, bFqdn, eUriType);
    }
    // 3. The device's network interfaces.
    return BuildNetworkInterfaceContacts(pNetworkInterfaceList, bFqdn, eUriType);
}

CSipHeader* CSceBaseComponent::CopyForcedContacts(const CSipHeader& rForced, IUri::EUriType eUriType)
{
    CSipHeader* pChain = nullptr;
    for (const CSipHeader* pHeader = &rForced; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        const IUri* pUri = pHeader->GetInternalNameAddr().GetUri();
        // The scheme must match exactly, with no raising from sip to sips. From the chain sip:a,
        // sips:b, sip:c a request for sip gives a and c, and a request for sips gives b alone.
        if (pUri != nullptr && pUri->GetUriType() == eUriType)
        {
            CSipHeader* pCopy = new (std::nothrow) CSipHeader(eHDR_CONTACT);
            if (pCopy != nullptr)
            {
                // Headers are copied one at a time, because copying a header with those linked
                // behind it would bring back the ones the filter leaves out.
                pCopy->CopySingleHeader(*pHeader);
                AppendChain(pChain, pCopy);
            }
        }
    }
    return pChain;
}

CSipHeader* CSceBaseComponent::BuildPersistentConnectionContact(const CSocketAddr& rLocal,
                                                                CSipNetworkInterfaceList* pNetworkInterfaceList,
                                                                bool bFqdn, IUri::EUriType eUriType) const
{
    CString strHost;
    if (bFqdn)
    {
        // The list is needed only to look up a name, so a null list matters only in FQDN mode, and
        // even then the IP address still serves.
        QvAssert(pNetworkInterfaceList != nullptr);
        const CVector<CString>* pvecFqdn =
            pNetworkInterfaceList != nullptr ? pNetworkInterfaceList->GetFqdnVector(rLocal) : nullptr;
        if (pvecFqdn != nullptr && pvecFqdn->GetSize() > 0)
        {
            strHost = (*pvecFqdn)[0];
        }
        else
        {
            QvTrace4(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::BuildDeviceContactHelper- no FQDN found for persistent connection "
                     "local address; using IP address.",
                     static_cast<const void*>(this));
        }
    }
    // An empty strHost means that no name was asked for or none was found, so this one line covers
    // both the IP mode and the fallback from FQDN. The test order keeps a name already found from
    // being overwritten by the address.
    if (strHost.GetSize() == 0 && QV_FAILED(rLocal.GetAddress(strHost, false)))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::BuildDeviceContactHelper- failed to get the local address from %p; "
                 "ignoring error.",
                 static_cast<const void*>(this), static_cast<const void*>(&rLocal));
    }
    if (strHost.GetSize() == 0)
    {
        return nullptr;
    }
    QvTrace4(0, &m_pstTraceNode,
             "CSceBaseComponent(%p)::BuildDeviceContactHelper- Returning persistent connection local address: "
             "\"%s:%u\"",
             static_cast<const void*>(this), strHost.CStr(), static_cast<unsigned>(rLocal.GetPort()));
    // The port goes in as it is, even if it is the default of the scheme, while
    // BuildNetworkInterfaceContacts drops defaults. The user configuration is not checked here,
    // because BuildDeviceContactHelper has already returned when it is null.
    return NewContact(strHost, rLocal.GetPort(), m_spUserConfig->GetLocalContactIdentity(), eUriType == IUri::eSIPS);
}

CSipHeader* CSceBaseComponent::BuildNetworkInterfaceContacts(CSipNetworkInterfaceList* pNetworkInterfaceList,
                                                             bool bFqdn, IUri::EUriType eUriType) const
{
    CVector<CSipNetworkInterfaceList::SNetworkIf> vecInterfaces;
    QvAssert(pNetworkInterfaceList != nullptr);
    if (pNetworkInterfaceList != nullptr)
    {
        pNetworkInterfaceList->GetNetworkInterfaceList(vecInterfaces);
    }
    if (vecInterfaces.GetSize() == 0)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::BuildDeviceContactHelper- No network interface found; no Contact is created.",
                 static_cast<const void*>(this));
        return nullptr;
    }
    const CString& rstrIdentity = m_spUserConfig->GetLocalContactIdentity();
    CSipHeader* pChain = nullptr;
    unsigned int uCount = 0;
    // Sip gets a second pass so that a device with only TLS ports can still offer a sip Contact.
    // Sips needs just one, since its single pass already takes the TLS ports.
    const unsigned int uPasses = eUriType == IUri::eSIP ? 2 : 1;
    // The second pass runs only if the first one made no Contact at all. With interface A on
    // UDP/TCP port 5060 and B on TLS only, a sip request gets A alone. If A is missing, the first
    // pass leaves uCount at 0 and the second one picks up B.
    for (unsigned int uPass = 0; uPass < uPasses && uCount == 0; uPass++)
    {
        // The first sip pass takes UDP/TCP ports; anything else takes TLS ports.
        const bool bTls = !(eUriType == IUri::eSIP && uPass == 0);
        for (unsigned int uIf = 0; uIf < vecInterfaces.GetSize(); uIf++)
        {
            const CSipNetworkInterfaceList::SNetworkIf& rstIf = vecInterfaces[uIf];
            uint16_t uPort = bTls ? rstIf.uTlsPort : rstIf.uUdpTcpPort;
            // Port 0 means that the interface does not listen on this kind of port. This must be
            // tested before the default port is replaced by 0 below, or the two meanings would be
            // mixed up.
            if (uPort == 0)
            {
                continue;
            }
            // The default follows the scheme of the URI, not the kind of port. TLS port 5061 is
            // dropped from a sips Contact, but in the second sip pass it differs from 5060 and
            // stays, giving sip:host:5061. Without the port a peer would take 5060.
            const uint16_t uDefault = eUriType == IUri::eSIPS ? 5061 : 5060;
            if (uPort == uDefault)
            {
                uPort = 0;
            }
            CString strHost;
            if (bFqdn)
            {
                // pNetworkInterfaceList cannot be null here: the loop runs only for a vector with
                // entries, and only the list fills it.
                const CVector<CString>* pvecFqdn = pNetworkInterfaceList->GetFqdnVector(rstIf.address);
                if (pvecFqdn != nullptr && pvecFqdn->GetSize() > 0)
                {
                    strHost = (*pvecFqdn)[0];
                }
            }
            if (strHost.GetSize() == 0 && QV_FAILED(rstIf.address.GetAddress(strHost, false)))
            {
                QvTrace2(0, &m_pstTraceNode,
                         "CSceBaseComponent(%p)::BuildDeviceContactHelper- failed to get the local address from "
                         "network interface %u; ignoring error.",
                         static_cast<const void*>(this), uIf);
            }
            if (strHost.GetSize() == 0)
            {
                // An interface without a usable host is left out, and the remaining ones still get
                // their Contacts.
                continue;
            }
            CSipHeader* pContact = NewContact(strHost, uPort, rstrIdentity, eUriType == IUri::eSIPS);
            if (pContact != nullptr)
            {
                AppendChain(pChain, pContact);
                // Only headers really added are counted, so a pass in which each allocation or
                // address lookup failed leaves 0 and allows the next pass.
                uCount++;
            }
        }
    }
    TraceLocalContacts(pChain, uCount);
    return pChain;
}

void CSceBaseComponent::TraceLocalContacts(const CSipHeader* pChain, unsigned int uCount) const
{
    QvTrace4(0, &m_pstTraceNode,
             "CSceBaseComponent(%p)::BuildDeviceContactHelper- List of local contact returned, %u contact(s).",
             static_cast<const void*>(this), uCount);
    for (const CSipHeader* pHeader = pChain; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        const CSipUri* pUri = pHeader->GetInternalNameAddr().InternalGetSipUri();
        if (pUri != nullptr)
        {
            CBlob blob;
            pUri->Serialize(blob);
            QvTrace8(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::BuildDeviceContactHelper- Local contact returned: \"<%.*s>\"",
                     static_cast<const void*>(this), static_cast<int>(blob.GetSize()),
                     reinterpret_cast<const char*>(blob.GetData()));
        }
    }
}

// ---- UA capabilities ----

QvResult CSceBaseComponent::SetUaCapabilities(CSceSipFeatureSet* pCapabilities)
{
    // The component owns the set it holds, and the previous one goes before the new one is stored.
    // The caller gives up pCapabilities and must not pass the set that is already held here.
    delete m_pUaCapabilities;
    m_pUaCapabilities = nullptr;
    if (pCapabilities != nullptr)
    {
        m_pUaCapabilities = pCapabilities;
    }
    else
    {
        // Null means a return to the user's configured capabilities, not to none. They are copied,
        // since this member is deleted by the component while the original stays with the
        // configuration. If the user has none either, the member remains null.
        const CSharedPtr<ISceUaCapabilitiesConfig> spUaCaps =
            QueryShared<ISceUaCapabilitiesConfig>(m_spUserConfig.Get(), IID_ISceUaCapabilitiesConfig);
        QvAssert(spUaCaps.Get() != nullptr);
        if (spUaCaps && spUaCaps->GetUaCapabilities() != nullptr)
        {
            m_pUaCapabilities = new (std::nothrow) CSceSipFeatureSet(*spUaCaps->GetUaCapabilities());
        }
    }
    // The member is updated before the call, because UpdateUaCapabilitiesHelper, which serves to
    // refresh existing Contacts, reads the new set from it. The argument may be null.
    OnUaCapabilitiesChanged(m_pUaCapabilities);
    return resS_OK;
}

void CSceBaseComponent::AddCapabilitiesToContactHelper(EContactType eType, CSipHeader*& rpContacts) const
{
    if (rpContacts == nullptr || m_pUaCapabilities == nullptr)
    {
        QvTrace4(0, &m_pstTraceNode, "CSceBaseComponent(%p)::AddCapabilitiesToContactHelper-Nothing to do.",
                 static_cast<const void*>(this));
        return;
    }
    // Tags are removed from a local copy, so m_pUaCapabilities stays complete for the next
    // Contact. Device Contacts skip the removal and announce the full set.
    CSceSipFeatureSet copy(*m_pUaCapabilities);
    if (eType == eCONTACT_USER)
    {
        // What the component announces in Allow, Supported, Allow-Events and Accept is not repeated.
        for (unsigned int uRow = 0; uRow < uSIPMETHODTYPE_ROWS; uRow++)
        {
            // Each row of the type tables stands for one bit of the mask, so a mask of 0x5 selects
            // rows 0 and 2. The three loops share this scheme, which holds as long as a table has
            // no more rows than an unsigned int has bits.
            if ((m_capabilities.m_uMethods & (1u << uRow)) != 0)
            {
                copy.RemoveTokenFromFeatureTag(
                    eSIPFEATURETAG_METHODS,
                    CToken(CToken::eCS_SIP_HEADER, GetMethodType(static_cast<ESipMethodType>(1u << uRow))));
            }
        }
        for (unsigned int uRow = 0; uRow < uSIPOPTIONTAG_ROWS; uRow++)
        {
            if ((m_capabilities.m_uExtensions & (1u << uRow)) != 0)
            {
                copy.RemoveTokenFromFeatureTag(
                    eSIPFEATURETAG_EXTENSIONS,
                    CToken(CToken::eCS_SIP_HEADER, GetOptionTag(static_cast<ESipOptionTag>(1u << uRow))));
            }
        }
        for (unsigned int uRow = 0; uRow < uSIPEVENTTYPE_ROWS; uRow++)
        {
            if ((m_capabilities.m_uEvents & (1u << uRow)) != 0)
            {
                copy.RemoveTokenFromFeatureTag(
                    eSIPFEATURETAG_EVENTS,
                    CToken(CToken::eCS_SIP_HEADER, GetEventType(static_cast<ESipEventType>(1u << uRow))));
            }
        }
        CString strType;
        // The type tag holds one string and not a list of tokens, so it is compared as a whole and
        // removed as a whole. The value is fetched once, before the loop, and the loop is skipped
        // if the tag is not in the set.
        if (copy.IsFeatureTagSupported(eSIPFEATURETAG_TYPE, strType) != 0)
        {
            for (unsigned int uRow = 0; uRow < uSIPMEDIATYPE_ROWS; uRow++)
            {
                if ((m_capabilities.m_uPayloads & (1u << uRow)) == 0)
                {
                    continue;
                }
                const ESipMediaType eMedia = static_cast<ESipMediaType>(1u << uRow);
                CString strMedia;
                strMedia.Format(0, "%s/%s", GetMediaMType(eMedia).CStr(), GetMediaMSubType(eMedia).CStr());
                // Media types compare without regard to case, so a tag of "Application/SDP"
                // matches a payload written "application/sdp". After the match the tag is gone and
                // the remaining rows need no look.
                if (strMedia.CaseInsCmp(strType.CStr()) == 0)
                {
                    copy.RemoveFeatureTag(eSIPFEATURETAG_TYPE);
                    break;
                }
            }
        }
    }
    for (CSipHeader* pHeader = rpContacts; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        // A Contact built from a bare URI has no parameter list yet, so one is made on demand.
        // Existing lists are extended, which keeps parameters that are already on the header.
        CGenParamList* pList = pHeader->InternalGetParamList(nullptr);
        if (pList == nullptr)
        {
            pList = new (std::nothrow) CGenParamList();
            QvAssert(pList != nullptr);
            if (pList == nullptr || QV_FAILED(pHeader->SetParamList(pList)))
            {
                continue;
            }
        }
        const QvResult res = copy.ExportFeatureTags(*pList);
        QvAssert(QV_SUCCEEDED(res));
    }
}

void CSceBaseComponent::UpdateUaCapabilitiesHelper(EContactType eType, const CSceSipFeatureSet* pCapabilities,
                                                   CSipHeader*& rpContacts) const
{
    if (pCapabilities != nullptr)
    {
        // pCapabilities only tells whether there are capabilities; the values come from
        // m_pUaCapabilities. That member must therefore be current before this is called, as it is
        // in SetUaCapabilities.
        AddCapabilitiesToContactHelper(eType, rpContacts);
        return;
    }
    for (CSipHeader* pHeader = rpContacts; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        CGenParamList* pList = pHeader->InternalGetParamList(nullptr);
        if (pList == nullptr)
        {
            continue;
        }
        // With no capabilities left, each known feature tag is removed by name and other Contact
        // parameters stay. Here uTag is the enum value itself, not a bit position as in the loops
        // of AddCapabilitiesToContactHelper.
        for (unsigned int uTag = 0; uTag < uSIPFEATURETAG_ROWS; uTag++)
        {
            pList->Remove(GetFeatureTag(static_cast<ESipFeatureTag>(uTag)));
        }
    }
}

void CSceBaseComponent::UpdateUaCapabilitiesHelper(EContactType eType, const CSceSipFeatureSet* pCapabilities,
                                                   CVector<CSipHeader*>& rvecContacts) const
{
    for (unsigned int u = 0; u < rvecContacts.GetSize(); u++)
    {
        // Each entry may be a whole chain of headers, and the overload for a single chain walks
        // it. Null entries pass through without effect.
        UpdateUaCapabilitiesHelper(eType, pCapabilities, rvecContacts[u]);
    }
}

// ---- Peer capabilities ----

QvResult CSceBaseComponent::UpdatePeerCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported)
{
    // Cleared first so that the caller can test it after each return. A header returned here
    // belongs to the caller, as VerifyServerRequest shows by deleting or inserting the one it
    // gets.
    rpUnsupported = nullptr;
    const CHeaderList& rHeaders = rPacket.GetHeaderList();
    QvResult resGet = resS_OK;
    const CSipHeader* pRequire = rHeaders.Get(eHDR_REQUIRE, &resGet, 0);
    if (pRequire != nullptr)
    {
        const QvResult res = m_capabilities.SetPeerRequiredExtension(pRequire, rpUnsupported);
        // Require is handled before the rest, and any result other than plain resS_OK ends the
        // update. A packet that demands an unsupported extension therefore leaves the peer's
        // payloads, methods, events and supported extensions unchanged.
        if (res != resS_OK)
        {
            return res;
        }
    }
    else if (resGet == resFE_UNEXPECTED)
    {
        // Get returns null in two cases, and resGet tells them apart: resFE_UNEXPECTED means that
        // the header is there but could not be parsed, anything else that it is absent. An
        // unreadable Require is an error, since we cannot know what the peer demands.
        return resFE_INVALID_ARGUMENT;
    }

    // Pairs each header with the setter that records it, so that one loop serves the four of them.
    // A new header needs only a new row, provided its setter has the same signature.
    static const struct
    {
        ESipHeaderType m_eType;
        QvResult (CSceSipCapabilities::*m_pfnSet)(const CSipHeader*);
        const char* m_pszTrace;
    } s_astPeerSets[] = {
        {eHDR_ACCEPT, &CSceSipCapabilities::SetPeerSupportedPayload,
         "CSceBaseComponent(%p)::UpdatePeerCapabilities-Problem parsing Accept headers"},
        {eHDR_ALLOW, &CSceSipCapabilities::SetPeerSupportedMethod,
         "CSceBaseComponent(%p)::UpdatePeerCapabilities-Problem parsing Allow headers"},
        {eHDR_ALLOW_EVENTS, &CSceSipCapabilities::SetPeerSupportedEvent,
         "CSceBaseComponent(%p)::UpdatePeerCapabilities-Problem parsing Allow-Event headers"},
        {eHDR_SUPPORTED, &CSceSipCapabilities::SetPeerSupportedExtension,
         "CSceBaseComponent(%p)::UpdatePeerCapabilities-Problem parsing Supported headers"},
    };
    for (const auto& rstSet : s_astPeerSets)
    {
        // Reset for each row, so a parse error of one header is not taken for an error of the
        // next.
        resGet = resS_OK;
        const CSipHeader* pHeader = rHeaders.Get(rstSet.m_eType, &resGet, 0);
        if (pHeader != nullptr)
        {
            (m_capabilities.*rstSet.m_pfnSet)(pHeader);
        }
        else if (resGet == resFE_UNEXPECTED)
        {
            // Unlike Require, these headers only describe what the peer can do, so an unreadable
            // one is traced and skipped. An absent one does not reach its setter, and what was
            // recorded earlier for it remains.
            QvTrace2(0, &m_pstTraceNode, rstSet.m_pszTrace, static_cast<void*>(this));
        }
    }
    return resS_OK;
}

QvResult CSceBaseComponent::VerifyRequiredPeerCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported) const
{
    rpUnsupported = nullptr;
    QvResult resGet = resS_OK;
    const CSipHeader* pRequire = rPacket.GetHeaderList().Get(eHDR_REQUIRE, &resGet, 0);
    if (pRequire == nullptr)
    {
        return resGet == resFE_UNEXPECTED ? resFE_INVALID_ARGUMENT : resS_OK;
    }
    // This only compares the request with our capabilities. Nothing is recorded about the peer,
    // which is why the method can be const, unlike UpdatePeerCapabilities.
    return m_capabilities.VerifyPeerRequiredExtensions(pRequire, rpUnsupported, nullptr);
}

QvResult CSceBaseComponent::VerifyServerRequest(const CSipPacket& rRequest, ISipServerEventControl* pServerEventCtrl)
{
    CSipHeader* pUnsupported = nullptr;
    if (QV_SUCCEEDED(VerifyRequiredPeerCapabilities(rRequest, pUnsupported)))
    {
        delete pUnsupported;
        return resS_OK;
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        // The refusal also lists what this component does support, so the peer can try again with
        // a request that fits. If the list could not be allocated, the response goes out without
        // these headers.
        m_capabilities.GetCapabilitiesHeaders(0xF, *pHeaders);
    }
    unsigned int uCode = 0;
    QvResult res = resFE_FAIL;
    if (pUnsupported != nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::VerifyServerRequest-Request contains unsupported extension(s)",
                 static_cast<void*>(this));
        if (pHeaders != nullptr)
        {
            pHeaders->Insert(pUnsupported, CHeaderList::eINSERT_AFTER, false);
        }
        else
        {
            delete pUnsupported;
        }
        uCode = 420;
        res = resFE_SCE_UNSUPPORTED_EXTENSION;
    }
    else
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::VerifyServerRequest-Unparsable required extension.",
                 static_cast<void*>(this));
        uCode = 400;
    }
    if (pServerEventCtrl == nullptr)
    {
        // Without a control nothing can be sent, but the caller still gets the verdict.
        // pUnsupported is already in the list or deleted, so the list is all that is left to free.
        delete pHeaders;
        return res;
    }
    const QvResult resSend = pServerEventCtrl->SendResponse(
        uCode, uCode == 420 ? QvGetDefaultReasonPhrase(420) : "Require Header Not Parsable", pHeaders, nullptr);
    if (QV_FAILED(resSend))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::VerifyServerRequest-Unable to send the %u response (%x)",
                 static_cast<void*>(this), uCode, resSend);
    }
    // The result describes the request, not the sending. It is a failure even when the response
    // went out, so the caller knows to stop handling the request.
    return res;
}

// ---- Generic requests ----

QvResult CSceBaseComponent::SendRequest(ESipMethodType eMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs)
{
    ISipClientTransaction* pClientTransaction = nullptr;
    const QvResult res =
        SendRequestHelper(eMethod, opqApplication, pExtraHeaders, pBody, pCallerPrefs, pClientTransaction);
    if (QV_SUCCEEDED(res))
    {
        QvAssert(pClientTransaction != nullptr);
        if (pClientTransaction != nullptr)
        {
            // The reference returned by the helper is taken over by the list.
            // ReceiveResponseHelper looks responses up there, so a transaction that is not listed
            // would never be reported to the extension manager.
            m_lstpClientTransactions.Append(AdoptShared(pClientTransaction));
        }
    }
    return res;
}

QvResult CSceBaseComponent::SendRequestHelper(ESipMethodType eMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                              CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs,
                                              ISipClientTransaction*& rpTransaction)
{
    // The three pointers belong to this method from the start, whatever the outcome. Wrapping them
    // before the first check frees them on each early return, so callers must not delete them
    // after a failure.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CSceCallerPreferences> pOwnedCallerPrefs(pCallerPrefs);
    rpTransaction = nullptr;
    QvResult res = resS_OK;
    CSharedPtr<ISipGenericSvc> spGenericSvc;
    // ESipMethodType values are single bits, and the mask refuses those at positions 0, 1, 2, 4,
    // 14 and 15. A method of value 0x8 passes, as 0x8 and 0xC017 share no bit, while 0x10 is
    // refused.
    if ((static_cast<unsigned int>(eMethod) & 0xC017u) != 0)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::SendRequestHelper-Cannot send request of type %i",
                 static_cast<void*>(this), static_cast<int>(eMethod));
        res = resFE_INVALID_ARGUMENT;
    }
    else if (m_spContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::SendRequestHelper-No context created yet",
                 static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    else if (!(spGenericSvc = QueryShared<ISipGenericSvc>(m_spContext.Get(), IID_ISipGenericSvc)))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p):SendRequestHelper-Unable to obtain generic svc",
                 static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    if (QV_FAILED(res))
    {
        return res;
    }

    if (pOwnedExtraHeaders == nullptr)
    {
        // The caller preferences need a list to go into even if the application gave no headers.
        // If this allocation fails, the request is still sent, without headers or preferences.
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
    }
    if (pOwnedExtraHeaders != nullptr && QV_FAILED(AddCallerPrefs(pOwnedCallerPrefs.get(), *pOwnedExtraHeaders)))
    {
        // Preferences are only wishes about how the request is routed, so failing to add them does
        // not stop the request. Headers inserted before the failure remain in the list.
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::SendRequestHelper-Failed to add the caller preferences to the packet.",
                 static_cast<void*>(this));
    }

    const CString& rstrMethod = GetMethodType(eMethod);
    // Release hands the headers and the body over to the service for good, so neither may be used
    // after this line. The preferences stay in their COwned and are freed on return, since only
    // their exported form travels with the request.
    res = spGenericSvc->SendRequest(rstrMethod.CStr(), opqApplication, pOwnedExtraHeaders.release(),
                                    pOwnedBody.release(), rpTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::SendRequestHelper-Unable to send the '%s' request",
                 static_cast<void*>(this), rstrMethod.CStr());
        // SendRequest stores a transaction only on success. Clearing the pointer makes sure that
        // the caller does not see a value from a failed send, and the service's own error is
        // replaced by resFE_INVALID_STATE.
        rpTransaction = nullptr;
        return resFE_INVALID_STATE;
    }
    return resS_OK;
}

QvResult CSceBaseComponent::AddCallerPrefs(const CSceCallerPreferences* pCallerPrefs, CHeaderList& rHeaders)
{
    if (pCallerPrefs == nullptr)
    {
        QvTrace4(0, &m_pstTraceNode, "CSceBaseComponent(%p)::AddCallerPrefs-No caller preferences to add to request.",
                 static_cast<void*>(this));
        return resS_OK;
    }
    QvResult res = resS_OK;
    CSipHeader* pChain = nullptr;
    if (pCallerPrefs->m_vecpAcceptContacts.GetSize() > 0)
    {
        res = GenerateCallerPrefHeaders(pCallerPrefs->m_vecpAcceptContacts, eHDR_ACCEPT_CONTACT, pChain);
        // Insert takes the chain over, which is why pChain is set to null before each of the next
        // groups. Without that, the next headers would be linked to a chain that already belongs
        // to the list.
        if (QV_SUCCEEDED(res) && pChain != nullptr)
        {
            rHeaders.Insert(pChain, CHeaderList::eINSERT_AFTER, false);
        }
    }
    if (QV_SUCCEEDED(res) && pCallerPrefs->m_vecpRejectContacts.GetSize() > 0)
    {
        pChain = nullptr;
        res = GenerateCallerPrefHeaders(pCallerPrefs->m_vecpRejectContacts, eHDR_REJECT_CONTACT, pChain);
        if (QV_SUCCEEDED(res) && pChain != nullptr)
        {
            rHeaders.Insert(pChain, CHeaderList::eINSERT_AFTER, false);
        }
    }
    if (QV_SUCCEEDED(res) && pCallerPrefs->m_uRequestDisposition != 0)
    {
        pChain = nullptr;
        for (unsigned int uRow = 0; uRow < uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS; uRow++)
        {
            // The disposition is a mask with one bit for each table row. A value of 0x5 gives two
            // Request-Disposition headers, from rows 0 and 2, in that order.
            const unsigned int uBit = 1u << uRow;
            if ((pCallerPrefs->m_uRequestDisposition & uBit) == 0)
            {
                continue;
            }
            CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHDR_REQUEST_DISPOSITION);
            if (pHeader != nullptr)
            {
                pHeader->GetTokenForm().m_tok1 =
                    GetRequestDispositionDirective(static_cast<ERequestDispositionDirective>(uBit));
                AppendChain(pChain, pHeader);
            }
        }
        if (pChain != nullptr)
        {
            rHeaders.Insert(pChain, CHeaderList::eINSERT_AFTER, false);
        }
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AddCallerPrefs-Error while adding the caller preferences to the request (%x "
                 "\"%s\")",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
    }
    return res;
}

QvResult CSceBaseComponent::GenerateCallerPrefHeaders(const CVector<const CSceSipFeatureSet*>& rvecFeatureSets,
                                                      ESipHeaderType eHeaderType, CSipHeader*& rpHeaders)
{
    rpHeaders = nullptr;
    // Only these two headers carry a feature set behind a "*" token, which is the form built
    // below, so other types are refused before anything is allocated.
    if (eHeaderType != eHDR_ACCEPT_CONTACT && eHeaderType != eHDR_REJECT_CONTACT)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::GenerateCallerPrefHeaders-Invalid header type, only Accept-Contact or "
                 "Reject-Contact are handled.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    for (unsigned int u = 0; u < rvecFeatureSets.GetSize(); u++)
    {
        const CSceSipFeatureSet* pSet = rvecFeatureSets[u];
        CGenParamList* pList = new (std::nothrow) CGenParamList();
        QvResult res = pList != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
        // A null set is not an error. Its header gets an empty parameter list and comes out as a
        // bare "*", which keeps one header for each entry of the vector.
        if (pList != nullptr && pSet != nullptr)
        {
            res = pSet->ExportFeatureTags(*pList);
        }
        if (QV_FAILED(res))
        {
            delete pList;
            QvTrace2(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::GenerateCallerPrefHeaders-Error while generating the caller preferences "
                     "headers (%x \"%s\")",
                     static_cast<void*>(this), res, QvResultGetMsgStr(res));
            // The result is all or nothing: the headers made for earlier sets are dropped too, so
            // a caller never sends a part of the preferences as if it were the whole. pList is
            // deleted separately because no header owns it yet.
            delete rpHeaders;
            rpHeaders = nullptr;
            return res;
        }
        CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHeaderType);
        if (pHeader == nullptr)
        {
            delete pList;
            delete rpHeaders;
            rpHeaders = nullptr;
            return resFE_OUT_OF_MEMORY;
        }
        // RFC 3841 fixes the value of both headers as "*"; what they ask for is in the parameters
        // exported from the feature set.
        pHeader->GetTokenForm().m_tok1 = "*";
        // The header type takes parameters, so the list is always taken.
        static_cast<void>(pHeader->SetParamList(pList));
        AppendChain(rpHeaders, pHeader);
    }
    return resS_OK;
}

void CSceBaseComponent::ReceiveResponseHelper(ISipClientEventControl* pClientEventCtrl, const CSipPacket& rResponse)
{
    if (pClientEventCtrl == nullptr)
    {
        return;
    }
    // The transaction is let go before its events are cleared.
    {
        const CSharedPtr<ISipClientTransaction> spTransaction =
            QueryShared<ISipClientTransaction>(pClientEventCtrl, IID_ISipClientTransaction);
        // Only transactions started through SendRequest are in this list. For another one the
        // index equals or exceeds the size, and the response is not reported, but its events are
        // still cleared below.
        const unsigned int uIndex = SceCoreComponents::IndexOfHeld(m_lstpClientTransactions, spTransaction.Get());
        if (uIndex < m_lstpClientTransactions.GetSize())
        {
            QvAssert(rResponse.GetStatusLine() != nullptr);
            // A provisional response leaves the transaction listed because more will follow. For a
            // 180 and then a 200, both are reported to the manager, and the 200 takes the
            // transaction off the list. The removal comes before the report, so the manager sees
            // the list already updated.
            if (rResponse.GetStatusLine() != nullptr &&
                rResponse.GetStatusLine()->GetClass() != eSIP_STATUS_CLASS_PROVISIONAL)
            {
                // The list's own reference goes; the query's is still held.
                m_lstpClientTransactions.Erase(uIndex, 1);
            }
            if (m_pBasicExtensionMgr != nullptr)
            {
                // Held through the report, in case the manager has the component let its configuration go.
                const CSharedPtr<ISceUserConfig> spUserConfig = m_spUserConfig;
                ISceBasicExtensionControl* pControl = this;
                QvTrace4(
                    0, &m_pstTraceNode,
                    "CSceBaseComponent(%p)::ReceiveResponseHelper- reporting ISceBasicExtensionMgr::EvResponse(%p, "
                    "%p, %p, %p)",
                    static_cast<void*>(this), static_cast<void*>(pControl), static_cast<void*>(spUserConfig.Get()),
                    pClientEventCtrl->GetOpaque(), static_cast<const void*>(&rResponse));
                m_pBasicExtensionMgr->EvResponse(pControl, spUserConfig.Get(), pClientEventCtrl->GetOpaque(),
                                                 rResponse);
            }
        }
    }
    // This is done for each response, listed or not, and only after the manager's report, which
    // still reads the opaque value from the control.
    pClientEventCtrl->ClearClientEvents();
}

QvResult CSceBaseComponent::ReIssueRequestHelper(ISipClientEventControl* pClientEventCtrl)
{
    if (pClientEventCtrl == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    ISipClientTransaction* pNewTransaction = nullptr;
    // The opaque value of the old request is passed on, so the application recognizes responses to
    // the new request as belonging to the one it sent.
    const QvResult res = pClientEventCtrl->ReIssueRequest(pClientEventCtrl->GetOpaque(), pNewTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::ReIssueRequestHelper-Unable to re-issue the request",
                 static_cast<void*>(this));
        // After a failure no new transaction takes over, so the events of the old one are finished
        // here. On success they are left alone.
        pClientEventCtrl->ClearClientEvents();
        return res;
    }
    // Declared first so that it is released after the old one.
    CSharedPtr<ISipClientTransaction> spNewTransaction;
    spNewTransaction = AdoptShared(pNewTransaction);
    const CSharedPtr<ISipClientTransaction> spOldTransaction =
        QueryShared<ISipClientTransaction>(pClientEventCtrl, IID_ISipClientTransaction);
    // The old transaction is held by its own query reference during the swap, because the list may
    // drop its reference to it in that call.
    TransactionChanged(spOldTransaction.Get(), spNewTransaction.Get());
    return res;
}

void CSceBaseComponent::TransactionChanged(ISipClientTransaction* pOldTransaction,
                                           ISipClientTransaction* pNewTransaction)
{
    if (pOldTransaction == nullptr)
    {
        return;
    }
    const unsigned int uIndex = SceCoreComponents::IndexOfHeld(m_lstpClientTransactions, pOldTransaction);
    if (uIndex < m_lstpClientTransactions.GetSize())
    {
        // The new transaction takes the same place in the list, so responses to the re-issued
        // request are found by ReceiveResponseHelper like those to the first. A transaction that
        // was not listed is not added.
        m_lstpClientTransactions[uIndex].Reset(pNewTransaction);
    }
}

IUri::EUriType CSceBaseComponent::ContactSchemeFor(const CSipPacket& rRequest)
{
    IUri::EUriType eScheme = IUri::eSIP;
    const CRequestLine* pLine = rRequest.GetRequestLine();
    const CHeaderList& rHeaders = rRequest.GetHeaderList();
    QvResult resGet = resS_OK;
    const CSipHeader* pRecordRoute = rHeaders.Get(eHDR_RECORD_ROUTE, &resGet, 0);
    // RFC 3261 section 12.1.1 asks for a sips Contact if the Request-URI is sips, or the top
    // Record-Route is, or the Contact when there is no Record-Route. Contact is thus only a
    // substitute: with a sip Request-URI, a sip Record-Route and a sips Contact the result is sip.
    const CSipHeader* pBasis = pRecordRoute != nullptr ? pRecordRoute : rHeaders.Get(eHDR_CONTACT, &resGet, 0);
    if (pLine != nullptr && pLine->GetRequestUri() != nullptr && pLine->GetRequestUri()->GetUriType() == IUri::eSIPS)
    {
        eScheme = IUri::eSIPS;
    }
    else if (pBasis != nullptr && pBasis->GetInternalNameAddr().GetUri() != nullptr &&
             pBasis->GetInternalNameAddr().GetUri()->GetUriType() == IUri::eSIPS)
    {
        eScheme = IUri::eSIPS;
    }
    return eScheme;
}
