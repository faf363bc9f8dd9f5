// The type labels of an asynchronous socket: an owned copy of a label array, and the reading of
// a transport label ("UDP", "TCP, m=client", "TCP, m=accepted", "TCP, m=server").
#pragma once

#include "Framework/Basic/Result.h"

class CAsyncSocketLabels
{
public:
    enum EKind
    {
        eKIND_UDP,
        eKIND_TCP_CLIENT,
        eKIND_TCP_ACCEPTED,
        eKIND_TCP_SERVER,
        eKIND_UNKNOWN
    };

    // Starts with one label, a copy of pszInitial.
    explicit CAsyncSocketLabels(const char* pszInitial);
    ~CAsyncSocketLabels();

    CAsyncSocketLabels(const CAsyncSocketLabels&) = delete;
    CAsyncSocketLabels& operator=(const CAsyncSocketLabels&) = delete;

    // Replaces every label with copies; resFE_INVALID_ARGUMENT for a null array, a null label or
    // a zero count (the old labels then stay), resFE_OUT_OF_MEMORY (no labels left).
    QvResult Set(const char* const* ppszType, unsigned uSize);
    const char* const* Get(unsigned* puSize) const
    {
        *puSize = m_uCount;
        return m_ppszLabels;
    }
    void Clear();

    // The first three characters name the transport; the option texts are searched in the
    // order "m=client", "m=accepted", "m=server".
    static EKind Classify(const char* pszLabel);
    // Copies of the labels with every label containing "TCP" replaced by "TCP, m=accepted"; the
    // caller frees them with FreeArray.
    static char** MakeAcceptedLabels(const char* const* ppszType, unsigned uSize);
    static void FreeArray(char** ppszLabels, unsigned uSize);

private:
    char** m_ppszLabels;
    unsigned m_uCount;
};
