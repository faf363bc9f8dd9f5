// Recognises the fixed-mobile-convergence server from the User-Agent of the registrar's answers
// to REGISTER and answers, from any thread, whether SIP INFO call-through is on and which
// feature text the INFO requests carry. One instance, living on the SIP core thread.
#pragma once

#include "Framework/ServicingThread/CEventDriven.h"
#include "ZevEngine/ZevEngine/CZevServerVersion.h"

class CSipPacket;

class CZevServerCommManager : public CEventDriven
{
public:
    // Attaches to the given servicing thread (the SIP core thread).
    explicit CZevServerCommManager(IEComUnknown* pThread);

    // The instance; it must exist.
    static CZevServerCommManager* Instance() { return ms_pThis; }
    static void ReleaseSingletonInstance();

    // On the manager's thread.
    void RegisterResponseReceived(const CSipPacket& rResponse);

    // From any thread: another thread waits until the manager's thread answered.
    bool IsSipInfoCallthroughEnabled() const;
    const char* GetSipInfoFeatureString() const;
    void GetZevServerVersion(unsigned& ruMajor, unsigned& ruMinor, unsigned& ruPatch) const;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

protected:
    ~CZevServerCommManager() override;

private:
    enum EMessage : unsigned
    {
        eMSG_GET_ZEV_SERVER_VERSION = 1,
        eMSG_IS_SIP_INFO_CALLTHROUGH_ENABLED = 2,
        eMSG_GET_SIP_INFO_FEATURE_STRING = 3
    };

    static CZevServerCommManager* ms_pThis;
    CZevServerVersion m_version;
};
