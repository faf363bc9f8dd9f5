/*
 * Applies a new listing state to the first entry with the given id, then passes it to the settings
 * when there are any. Repeated greylistings lengthen the entry's period, and a blacklisted state
 * returns before either step.
 */
#include "ZevEngine/ZevEngine/CAccessPointList.h"

#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CTimer.h"

void CAccessPointList::UpdateAccessPointStatus(unsigned uId, CZezuzSettings::EBlacklistState eStatus)
{
    if (eStatus == CZezuzSettings::eBLACKLISTED)
    {
        return;
    }
    for (unsigned i = 0; i < m_vecEntries.GetSize(); ++i)
    {
        SAvailableAccessPoint& rEntry = m_vecEntries[i];
        if (rEntry.uId != uId)
        {
            continue;
        }
        if (eStatus == CZezuzSettings::eNOT_LISTED)
        {
            rEntry.anValues[0] = 0;
            rEntry.uGreylistStartMs = 0;
            // With the duration back at zero, the next greylisting starts again from the minimum.
            rEntry.uGreylistDurationMs = 0;
        }
        else
        {
            QvAssert(eStatus == CZezuzSettings::eGREYLISTED);
            const uint64_t uMin = (m_pSettings != nullptr ? m_pSettings->GetGreyListingMinDurationS() : 60) * 1000ull;
            const uint64_t uMax = (m_pSettings != nullptr ? m_pSettings->GetGreyListingMaxDurationS() : 900) * 1000ull;
            rEntry.uGreylistStartMs = CTimer::GetSystemUpTimeMs();
            // With the fallback limits of 60 and 900 seconds, a cleared entry gets 60 seconds,
            // then 120, 240 and 480.
            if (rEntry.uGreylistDurationMs < uMin)
            {
                rEntry.uGreylistDurationMs = uMin;
            }
            else if (rEntry.uGreylistDurationMs < uMax)
            {
                rEntry.uGreylistDurationMs *= 2;
            }
            else
            {
                rEntry.uGreylistDurationMs = uMax;
            }
        }
        break;
    }
    // Reached even when no entry has this id.
    if (m_pSettings != nullptr)
    {
        m_pSettings->SetAccessPointBlacklistState(uId, eStatus, eStatus < CZezuzSettings::eGREYLISTED);
    }
}
