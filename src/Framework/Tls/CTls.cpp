#include "Framework/Tls/CTls.h"

#include <new>

namespace
{
alignas(CTls) unsigned char gs_auStorage[sizeof(CTls)];
CTls* gs_pInstance = nullptr;
}  // namespace

CTls* CTls::Instance()
{
    return gs_pInstance;
}

QvResult InitializeCTls()
{
    if (gs_pInstance == nullptr)
    {
        gs_pInstance = new (gs_auStorage) CTls();
    }
    return resS_OK;
}

QvResult FinalizeCTls()
{
    if (gs_pInstance != nullptr)
    {
        gs_pInstance->~CTls();
        gs_pInstance = nullptr;
    }
    return resS_OK;
}
