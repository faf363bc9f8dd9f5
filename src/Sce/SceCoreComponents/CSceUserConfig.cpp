/*
 * Acts as the outer object for a set of parts whose classes are registered beforehand.
 * RegisterUserPart records a class, InitializeInstance creates parts from the recorded classes,
 * and interface queries that the configuration cannot answer itself go on to those parts. It also
 * owns its route and contact headers, which the setters replace after checking the header type.
 * When a release leaves only circular references, the parts are told to terminate so that the
 * object can go away.
 */
#include "Sce/SceCoreComponents/CSceUserConfig.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfigTermination.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CSipHeader.h"

unsigned CSceUserConfig::ms_uInstances = 0;

CSceUserConfig::CSceUserConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pOpaque(nullptr),
      m_pPreLoadedRoute(nullptr),
      m_pServiceRoute(nullptr),
      m_eServiceRouteTreatment(eSERVICE_ROUTE_DEFAULT),
      m_pForcedContact(nullptr),
      m_eTelUriBehavior(eTELURI_DONTRESOLVE),
      m_pvecParts(nullptr),
      m_uCircularReferences(0)
{
    ++ms_uInstances;
}

CSceUserConfig::~CSceUserConfig()
{
    // Only the instance count changes here; parts and headers are freed in UninitializeInstance.
    --ms_uInstances;
}

QvResult CSceUserConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceUserConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUserConfig::InitializeCSceUserConfig()
{
    return RegisterECom(&CLSID_CSceUserConfig, &CSceUserConfig::CreateInstance);
}

void CSceUserConfig::FinalizeCSceUserConfig()
{
    UnregisterECom(&CLSID_CSceUserConfig);
}

QvResult CSceUserConfig::RegisterUserPart(const SEComGuid* pClsid)
{
    CSharedPtr<ISceCoreConfig> spCore;
    // A temporary core configuration object gives access to the registration call and is released
    // on return. Classes have to be registered before a configuration is initialized, because
    // InitializeInstance reads the list once and an existing configuration does not gain parts
    // later.
    QvResult res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, spCore.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spCore->RegisterUserConfigObject(pClsid);
    }
    QvAssert(((int32_t)res >= 0));
    return res;
}

QvResult CSceUserConfig::InitializeInstance()
{
    // A placeholder identity, so that the address already holds a SIP URI before a real one is
    // set.
    m_userAddress.SetSipUri(CString("host.invalid"), 0, CString("user"), CSipUri::eUNSECURE, CString("Invalid User"));
    m_strLocalContactIdentity = "InvalidUser";
    m_pvecParts = new (std::nothrow) CVector<CSharedPtr<IEComUnknown>>();
    if (m_pvecParts == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // From the last registered to the first: the vector holds the parts in reverse order.
    QvResult res = resS_OK;
    // The counter stays one above the index, which lets an unsigned loop end at zero. With A, B
    // and C registered, u runs 3, 2, 1 and the vector becomes C, B, A.
    for (unsigned u = CSceCoreConfig::GetUserConfigClassCount(); u > 0; --u)
    {
        const SEComGuid* pClsid = CSceCoreConfig::GetUserConfigClass(u - 1);
        QvAssert(pClsid != nullptr);
        CSharedPtr<IEComUnknown> spPart;
        // Passing the outer object aggregates the part, which may query the configuration during
        // this very call, as CSceUserAuthentication does.
        res = CreateEComInstance(pClsid, GetOuterIEComUnknown(), &IID_IEComUnknown, spPart.Receive());
        if (QV_SUCCEEDED(res))
        {
            m_pvecParts->Append(spPart);
        }
    }
    return res;
}

void CSceUserConfig::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    if (m_pvecParts != nullptr)
    {
        // Because the vector is reversed, walking down from its end releases the first registered
        // part first.
        for (unsigned u = m_pvecParts->GetSize(); u > 0; --u)
        {
            QvAssert((*m_pvecParts)[u - 1].Get() != nullptr);
            (*m_pvecParts)[u - 1].Reset(nullptr);
        }
        delete m_pvecParts;
        // Null tells NonDelegatingQueryIf and the release path that there are no parts left to
        // ask.
        m_pvecParts = nullptr;
    }
    delete m_pPreLoadedRoute;
    m_pPreLoadedRoute = nullptr;
    delete m_pServiceRoute;
    m_pServiceRoute = nullptr;
    delete m_pForcedContact;
    m_pForcedContact = nullptr;
}

QvResult CSceUserConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISceUserConfig))
    {
        *ppInterface = CSharedPtr<ISceUserConfig>(this).Detach();
        return resS_OK;
    }
    // Only the configuration itself talks to its parts through this interface.
    if (IsEqualSEComGuid(pIid, &IID_ISceUserConfigTermination))
    {
        *ppInterface = nullptr;
        return 0x80000004;
    }
    // The configuration's own interfaces take precedence over those of its parts. Before
    // InitializeInstance and after UninitializeInstance there is no vector, and this answer is
    // final.
    QvResult res = CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    if (QV_SUCCEEDED(res) || m_pvecParts == nullptr)
    {
        return res;
    }
    // In class registration order: the first registered part that offers it answers.
    for (unsigned u = m_pvecParts->GetSize(); u > 0; --u)
    {
        *ppInterface = nullptr;
        res = (*m_pvecParts)[u - 1]->QueryIf(pIid, ppInterface);
        // The pointer, cleared before each attempt, decides whether a part answered. If none does,
        // the caller gets the last part's result.
        if (*ppInterface != nullptr)
        {
            break;
        }
    }
    return res;
}

unsigned CSceUserConfig::NonDelegatingReleaseIfRef()
{
    // The configurations this one aggregates may terminate and release it: nothing of this object
    // is touched once it is gone.
    const unsigned uCircular = m_uCircularReferences;
    unsigned uCount = CEComUnknown::NonDelegatingReleaseIfRef();
    // With 2 circular references and a count of 3, this release leaves 2, so no outside holder
    // remains and termination starts. A count of zero means the object is already gone and must
    // not enter this block.
    if (uCount != 0 && uCount == uCircular)
    {
        // This temporary reference keeps the object alive while parts drop theirs. In the example
        // the count returns to 3, falls to 1 as the two circular references go, and reaches 0 at
        // the release below.
        CEComUnknown::NonDelegatingAddIfRef();
        // Cleared before the parts are told, so the releases they make in turn do not start
        // termination again.
        m_uCircularReferences = 0;
        for (unsigned u = 0; m_pvecParts != nullptr && u < m_pvecParts->GetSize(); ++u)
        {
            if (const CSharedPtr<ISceUserConfigTermination> spTermination =
                    QueryShared<ISceUserConfigTermination>((*m_pvecParts)[u].Get(), IID_ISceUserConfigTermination))
            {
                spTermination->OnUserConfigTermination();
            }
        }
        uCount = CEComUnknown::NonDelegatingReleaseIfRef();
    }
    QvTrace7(0, &g_stSceUserConfigEcom, "CSceUserConfig(static)::NonDelegatingReleaseIfRef-%u", uCount);
    return uCount;
}

QvResult CSceUserConfig::SetPreLoadedRoute(CSipHeader* pRoute)
{
    // Null passes the check and clears the route.
    if (pRoute != nullptr && pRoute->GetHeaderType() != eHDR_ROUTE)
    {
        QvTrace2(0, &g_stSceUserConfig, "CSceUserConfig(%p)::SetPreLoadedRoute-Invalid header type.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pPreLoadedRoute;
    m_pPreLoadedRoute = pRoute;
    return resS_OK;
}

QvResult CSceUserConfig::SetForcedContact(CSipHeader* pContact)
{
    // Ownership is taken before the check, so a header of the wrong type is deleted on return.
    // Null is accepted and clears the contact.
    COwned<CSipHeader> pOwnedContact(pContact);
    if (pOwnedContact != nullptr && pOwnedContact->GetHeaderType() != eHDR_CONTACT)
    {
        QvTrace2(0, &g_stSceUserConfig, "CSceUserConfig(%p)::SetForcedContact-Invalid header type.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pForcedContact;
    m_pForcedContact = pOwnedContact.release();
    return resS_OK;
}

QvResult CSceUserConfig::SetServiceRoute(CSipHeader* pRoute)
{
    if (pRoute != nullptr && pRoute->GetHeaderType() != eHDR_ROUTE && pRoute->GetHeaderType() != eHDR_SERVICE_ROUTE)
    {
        QvTrace2(0, &g_stSceUserConfig, "CSceUserConfig(%p)::SetServiceRoute-Invalid header type.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pServiceRoute;
    m_pServiceRoute = nullptr;
    // A Route header is kept as it is, and null clears the setting. Either way the stored header
    // is a Route or absent.
    if (pRoute == nullptr || pRoute->GetHeaderType() == eHDR_ROUTE)
    {
        m_pServiceRoute = pRoute;
        return resS_OK;
    }
    // Service-Route headers become Route headers with the same address and parameters.
    CSipHeader* pChain = nullptr;
    // The first header is pRoute itself and the rest hang off it. With two next headers uCount is
    // 3: u = 0 reads pRoute, u = 1 reads next header 0, and u = 2 reads next header 1.
    const unsigned uCount = 1 + pRoute->GetNbNextHeaders();
    for (unsigned u = 0; u < uCount; ++u)
    {
        const CSipHeader* pFrom = u == 0 ? pRoute : pRoute->InternalGetNextHeader(u - 1);
        if (pFrom == nullptr)
        {
            break;
        }
        CSipHeader* pNew = new (std::nothrow) CSipHeader(eHDR_ROUTE);
        if (pNew == nullptr)
        {
            break;
        }
        pNew->GetInternalNameAddr() = pFrom->GetInternalNameAddr();
        const CGenParamList* pParams = pFrom->InternalGetParamList(nullptr);
        if (pParams != nullptr)
        {
            // The header type takes parameters, so the list is always taken.
            static_cast<void>(pNew->SetParamList(new (std::nothrow) CGenParamList(*pParams)));
        }
        if (pChain == nullptr)
        {
            // The first converted header becomes the head that the later ones are appended to,
            // which keeps the original order.
            pChain = pNew;
        }
        else if (QV_FAILED(pChain->AppendNextHeader(pNew, false)))
        {
            break;
        }
    }
    // Freed only after the loop, which reads addresses and parameters from it and from the headers
    // chained to it.
    delete pRoute;
    m_pServiceRoute = pChain;
    return resS_OK;
}
