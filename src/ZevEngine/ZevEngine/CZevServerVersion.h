// The version of the fixed-mobile-convergence server ("ComdasysB2BUA") as read from the
// User-Agent of the registrar's answers, and what it enables: SIP INFO call-through from major
// version 3 on, with the feature text the INFO requests carry.
#pragma once

#include <stddef.h>

class CZevServerVersion
{
public:
    static constexpr const char* pszSERVER_TOKEN = "ComdasysB2BUA";

    // Reads one User-Agent value (not NUL-terminated). A value from another product leaves the
    // version as it was; either way the flags follow the stored major version afterwards.
    // True when the value came from the server.
    bool AnalyzeUserAgent(const char* pValue, size_t uLength);
    // Recomputes the flags from the stored version (an answer without User-Agent).
    void UpdateFlags();

    unsigned GetMajor() const { return m_uMajor; }
    unsigned GetMinor() const { return m_uMinor; }
    unsigned GetPatch() const { return m_uPatch; }
    bool IsSipInfoCallthroughEnabled() const { return m_bCallthrough; }
    const char* GetSipInfoFeatureString() const;

private:
    unsigned m_uMajor = 0;
    unsigned m_uMinor = 0;
    unsigned m_uPatch = 0;
    bool m_bCallthrough = false;
    bool m_bDtmfFeature = false;
};
