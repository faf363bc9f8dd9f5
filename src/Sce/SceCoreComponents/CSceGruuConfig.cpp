/*
 * Stores one public GRUU and a bounded queue of temporary ones, all owned here as raw pointers.
 * AddTempGruu appends at the end and pushes out the oldest when the limit is reached, while
 * GetTempGruu takes from the front. The URI handed out last is kept apart from the queue, so it
 * stays usable after it has been removed from there. InitializeInstance must run before temporary
 * GRUUs can be stored.
 */
#include "Sce/SceCoreComponents/CSceGruuConfig.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
// Serves both as the starting limit and as the capacity reserved for the queue.
constexpr unsigned uDEFAULT_TEMP_GRUUS = 10;
}

CSceGruuConfig::CSceGruuConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pPublicGruu(nullptr),
      m_pvecTempGruus(nullptr),
      m_uRoom(uDEFAULT_TEMP_GRUUS),
      m_pCurrentTempGruu(nullptr)
{
}

CSceGruuConfig::~CSceGruuConfig()
{
    // After UninitializeInstance the pointers are null and this does nothing more.
    InvalidateAllGruus();
    delete m_pvecTempGruus;
}

QvResult CSceGruuConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceGruuConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceGruuConfig::InitializeCSceGruuConfig()
{
    const QvResult res = RegisterECom(&CLSID_CSceGruuConfig, &CSceGruuConfig::CreateInstance);
    // The class is offered as a user part only once it can be created.
    if (QV_SUCCEEDED(res))
    {
        CSceUserConfig::RegisterUserPart(&CLSID_CSceGruuConfig);
    }
    return res;
}

void CSceGruuConfig::FinalizeCSceGruuConfig()
{
    UnregisterECom(&CLSID_CSceGruuConfig);
}

QvResult CSceGruuConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceGruuConfig))
    {
        *ppInterface = CSharedPtr<ISceGruuConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceGruuConfig::InitializeInstance()
{
    m_pvecTempGruus = new (std::nothrow) CVector<CSipUri*>();
    if (m_pvecTempGruus == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    return m_pvecTempGruus->ReserveCapacity(uDEFAULT_TEMP_GRUUS);
}

void CSceGruuConfig::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    InvalidateAllGruus();
    // The vector holds raw pointers and does not delete the URIs, so InvalidateAllGruus has to
    // come first.
    delete m_pvecTempGruus;
    m_pvecTempGruus = nullptr;
}

void CSceGruuConfig::SetPublicGruu(CSipUri* pGruu)
{
    delete m_pPublicGruu;
    m_pPublicGruu = pGruu;
}

// Needs an existing list and a count no larger than its size. The URIs are deleted before their
// slots are erased, since erasing alone would lose them.
void CSceGruuConfig::DropOldest(unsigned uCount)
{
    for (unsigned u = 0; u < uCount; ++u)
    {
        delete (*m_pvecTempGruus)[u];
    }
    m_pvecTempGruus->Erase(0, uCount);
}

QvResult CSceGruuConfig::AddTempGruu(CSipUri* pGruu)
{
    // Ownership passes in on every path; whatever is not stored is deleted on return.
    COwned<CSipUri> pOwnedGruu(pGruu);
    if (pOwnedGruu == nullptr)
    {
        QvTrace2(0, &g_stSceUserConfig, "CSceGruuConfig(%p)::AddTempGruu-pGruu == NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // A limit of zero turns storing off: the URI is dropped and the call still succeeds.
    if (m_pvecTempGruus == nullptr || m_uRoom == 0)
    {
        return resS_OK;
    }
    if (m_pvecTempGruus->GetSize() >= m_uRoom)
    {
        // Makes place for exactly one more. With a limit of 10 and 10 stored, 10 - 10 + 1 = 1 is
        // dropped, and the append brings the list back to 10.
        DropOldest(m_pvecTempGruus->GetSize() - m_uRoom + 1);
    }
    const QvResult res = m_pvecTempGruus->Append(pOwnedGruu.get());
    if (QV_SUCCEEDED(res))
    {
        // The list owns it now.
        static_cast<void>(pOwnedGruu.release());
    }
    return res;
}

const CSipUri* CSceGruuConfig::GetTempGruu()
{
    // Once the list is empty, the last URI is handed out again instead of null; null comes back
    // only if there has been none since the last invalidation.
    if (m_pvecTempGruus != nullptr && !m_pvecTempGruus->IsEmpty())
    {
        // Ends the pointer returned by the previous call, so callers must not keep it across
        // calls.
        delete m_pCurrentTempGruu;
        m_pCurrentTempGruu = (*m_pvecTempGruus)[0];
        m_pvecTempGruus->Erase(0, 1);
    }
    return m_pCurrentTempGruu;
}

void CSceGruuConfig::ConfigureTempGruus(unsigned int uCount)
{
    if (m_pvecTempGruus != nullptr && m_pvecTempGruus->GetSize() > uCount)
    {
        // With 7 stored and a new limit of 3, the 4 oldest go and the 3 newest stay.
        DropOldest(m_pvecTempGruus->GetSize() - uCount);
    }
    m_uRoom = uCount;
}

// Also drops the URI handed out last, so pointers from GetTempGruu and GetPublicGruu end here. The
// limit is left as it is.
void CSceGruuConfig::InvalidateAllGruus()
{
    if (m_pvecTempGruus != nullptr)
    {
        DropOldest(m_pvecTempGruus->GetSize());
    }
    delete m_pCurrentTempGruu;
    m_pCurrentTempGruu = nullptr;
    delete m_pPublicGruu;
    m_pPublicGruu = nullptr;
}
