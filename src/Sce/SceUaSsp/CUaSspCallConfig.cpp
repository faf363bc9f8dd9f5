/*
 * Holds the call settings of one configuration object and ties its class to the ECOM factory and
 * the core's user configuration registry. The static initialize step must run before instances can
 * be created by class id, and the finalize step undoes it in reverse order. Instances start with a
 * 1800-second session timer, and the setter checks new intervals against a minimum shared by the
 * whole class.
 */
#include "Sce/SceUaSsp/CUaSspCallConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"

namespace
{
constexpr unsigned int uMIN_SESSION_EXPIRATION_S = 90;
constexpr unsigned int uDEFAULT_SESSION_EXPIRATION_S = 1800;
}  // namespace

unsigned int CUaSspCallConfig::s_uMinSessionExpirationS = uMIN_SESSION_EXPIRATION_S;

CUaSspCallConfig::CUaSspCallConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_uSessionExpirationS(uDEFAULT_SESSION_EXPIRATION_S),
      m_eSessionRefreshMethod(eREFRESH_PREFER_UPDATE),
      m_eRel1xx(eREL1XX_SUPPORTED),
      m_eUpdate(eUPDATE_ENABLED)
{
}

CUaSspCallConfig::~CUaSspCallConfig() = default;

QvResult CUaSspCallConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspCallConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CUaSspCallConfig::InitializeCUaSspCallConfig()
{
    QvResult res = RegisterECom(&CLSID_CUaSspCallConfig, &CUaSspCallConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        {
            // The inner scope drops the core reference before the failure path below unregisters
            // the class.
            CSharedPtr<ISceCoreConfig> spCore;
            res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, spCore.Receive());
            if (QV_SUCCEEDED(res))
            {
                res = spCore->RegisterUserConfigObject(&CLSID_CUaSspCallConfig);
            }
        }
        QvAssert(((int32_t)res >= 0));
        if (QV_FAILED(res))
        {
            // Rolls back the first registration, so a failed initialization does not leave the
            // class known to ECOM alone.
            UnregisterECom(&CLSID_CUaSspCallConfig);
        }
    }
    s_uMinSessionExpirationS = uMIN_SESSION_EXPIRATION_S;
    return res;
}

void CUaSspCallConfig::FinalizeCUaSspCallConfig()
{
    // Without a registry this step is skipped, but the class is still unregistered from ECOM
    // below.
    if (const CSharedPtr<ISceUserConfigRegistry> spRegistry =
            CreateShared<ISceUserConfigRegistry>(CLSID_CSceCoreConfig, IID_ISceUserConfigRegistry))
    {
        spRegistry->UnregisterUserConfigObject(&CLSID_CUaSspCallConfig);
    }
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspCallConfig)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCallConfig(static)::FinalizeCUaSspCallConfig-unable to unregister ECOM from ECOM mechanism.");
    }
    s_uMinSessionExpirationS = uMIN_SESSION_EXPIRATION_S;
}

QvResult CUaSspCallConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Detach passes the temporary pointer's reference to the caller, who must release it. Other
    // ids and null arguments go to the base class.
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IUaSspCallConfig))
    {
        *ppInterface = CSharedPtr<IUaSspCallConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CUaSspCallConfig::SetSessionExpiration(unsigned int uSeconds)
{
    // With the minimum at 90, 89 is stored as 0 and 90 stays 90. The check runs only here, so
    // changing the minimum later leaves stored values as they are.
    m_uSessionExpirationS = uSeconds < s_uMinSessionExpirationS ? 0 : uSeconds;
}
