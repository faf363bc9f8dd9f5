// The certificate module's static object, made and destroyed by the module's start-up and
// shut-down steps.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Kernel/CMutex.h"

class CPki
{
public:
    CPki();
    virtual ~CPki();
    CPki(const CPki&) = delete;
    CPki& operator=(const CPki&) = delete;

    static CPki* Instance();

    unsigned m_uInitializationCount;
    CMutex m_mutex;
};

QvResult InitializeCPki();
QvResult FinalizeCPki();
