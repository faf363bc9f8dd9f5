// The known access points with their greylisting; nothing adds entries on this platform (no
// access-point discovery), so updates reach the settings only.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzSettings.h"

class CAccessPointList
{
public:
    struct SAvailableAccessPoint
    {
        unsigned uId = 0;
        CString strName;
        int32_t anValues[4] = {0, 1, 1, 0};
        uint64_t uGreylistStartMs = 0;
        uint64_t uGreylistDurationMs = 0;
    };

    explicit CAccessPointList(CZezuzSettings* pSettings) : m_pSettings(pSettings) {}
    void UpdateAccessPointStatus(unsigned uId, CZezuzSettings::EBlacklistState eStatus);
    CVector<SAvailableAccessPoint>& GetEntries() { return m_vecEntries; }

private:
    CVector<SAvailableAccessPoint> m_vecEntries;
    CZezuzSettings* m_pSettings;
};
