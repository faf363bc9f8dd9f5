#include "Framework/Tls/CTls.h"

#include <new>

namespace
{
alignas(CTls) unsigned char gs_auTlsStorage[sizeof(CTls)];
CTls* gs_pTls = nullptr;
}  // namespace

CTls* CTls::Instance()
{
    return gs_pTls;
}

QvResult InitializeCTls()
{
    if (gs_pTls == nullptr)
    {
        gs_pTls = new (gs_auTlsStorage) CTls();
    }
    return resS_OK;
}

QvResult FinalizeCTls()
{
    if (gs_pTls != nullptr)
    {
        gs_pTls->~CTls();
        gs_pTls = nullptr;
    }
    return resS_OK;
}
