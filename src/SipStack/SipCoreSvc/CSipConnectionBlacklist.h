// The stack-wide list of (address, transport) destinations to which sending failed lately. Each
// entry leaves the list by itself after a fixed five minutes, or earlier when a send to it
// succeeds. Lives on the SIP core thread, where its timers fire.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CVector.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/CSipTransportTools.h"

class CSipConnectionBlacklist : public CEventDriven
{
public:
    struct SDestination
    {
        CSocketAddr* m_pAddress;
        ESipTransport m_eTransport;
        uint32_t m_uTimerId;
    };

    static constexpr unsigned ms_uINVALID_INDEX = 0xFFFFFFFF;
    static constexpr uint64_t ms_uBLACKLIST_DURATION_MS = 300000;
    // The entry existed: its duration starts again.
    static constexpr QvResult resSW_ALREADY_BLACKLISTED = 0x40028400u;

    // The stack's blacklist (null when none was made): created on the SIP core thread, which
    // must be set, at the stack's start-up and released at its shutdown.
    [[nodiscard]] static QvResult CreateStackInstance();
    static void ReleaseStackInstance();
    // Replaces the stack's blacklist (the current one is released); the given one's reference
    // passes to the stack. Null leaves the stack without blacklist.
    static void SetStackInstance(CSipConnectionBlacklist* pBlacklist);
    static CSipConnectionBlacklist* GetStackInstance() { return ms_pStackInstance; }

    // Activated on the SIP core thread (asserted present).
    CSipConnectionBlacklist();

    QvResult AddToBlacklist(const CSocketAddr& rAddress, ESipTransport eTransport);
    QvResult RemoveFromBlacklist(const CSocketAddr& rAddress, ESipTransport eTransport);
    bool IsBlacklisted(const CSocketAddr& rAddress, ESipTransport eTransport) const;
    unsigned GetBlacklisted(const CSocketAddr& rAddress, ESipTransport eTransport) const;
    unsigned GetBlacklisted(void* pEntry) const;
    unsigned GetSize() const { return m_vecpEntries.GetSize(); }

    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CSipConnectionBlacklist() override;

private:
    static void DeleteEntry(SDestination* pEntry);

    static CSipConnectionBlacklist* ms_pStackInstance;

    CVector<SDestination*> m_vecpEntries;
};
