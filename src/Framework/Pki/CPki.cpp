#include "Framework/Pki/CPki.h"

#include <new>

#include "Framework/Basic/QvAssert.h"

namespace
{
alignas(CPki) unsigned char gs_instance[sizeof(CPki)];
CPki* gs_pInstance = nullptr;
}  // namespace

CPki::CPki() : m_uInitializationCount(0)
{
}

CPki::~CPki()
{
    QvAssert(m_uInitializationCount == 0);
}

CPki* CPki::Instance()
{
    return gs_pInstance;
}

QvResult InitializeCPki()
{
    if (gs_pInstance == nullptr)
    {
        gs_pInstance = new (gs_instance) CPki();
    }
    return resS_OK;
}

QvResult FinalizeCPki()
{
    if (gs_pInstance != nullptr)
    {
        gs_pInstance->~CPki();
        gs_pInstance = nullptr;
    }
    return resS_OK;
}
