// Unsolicited message waiting: registered as the user's component, it takes the out-of-dialog
// "message-summary" NOTIFYs that the message-waiting handler routes to it, answers each and
// reports the summary. It sends nothing itself.
#pragma once

#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"

class CMessageSummary;

class CUaSspBlindMwi : public CSceBaseComponent, public IUaSspMwi
{
public:
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspBlindMwi();
    static void FinalizeCUaSspBlindMwi();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- IUaSspMwi ----
    [[nodiscard]] QvResult SetManager(IUaSspMwiMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfiguration(IEComUnknown* pUserConfig) override;
    void GetConfiguration(ISceUserConfig*& rpConfig) override;
    void SetOpaque(void* opq) override { m_opqApplication = opq; }
    void* GetOpaque() override { return m_opqApplication; }
    QvResult Subscribe(CSceCallerPreferences* pCallerPrefs) override;
    QvResult Unsubscribe() override;
    void Terminate() override;
    QvResult HandleIncomingNotify(const CSipPacket& rRequest) override;

    // ---- ISipGenericMgr ----
    void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest) override;
    void EvProgress(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                    const CSipPacket& rResponse) override;
    void EvSuccess(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                   const CSipPacket& rResponse) override;
    void EvFailure(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                   const CSipPacket& rResponse) override;

protected:
    unsigned int GetSupportedServicesBitset() const override;

private:
    explicit CUaSspBlindMwi(IEComUnknown* pOuter);
    ~CUaSspBlindMwi() override;

    // Answers the NOTIFY in every case; the summary found, or null.
    QvResult GetMessageSummaryHelper(const CSipPacket& rRequest, ISipServerEventControl* pServerEventCtrl,
                                     CMessageSummary*& rpSummary);
    void SendResponseHelper(ISipServerEventControl* pServerEventCtrl, unsigned int uCode, const char* pszReason,
                            CHeaderList* pHeaders);
    // Leaves the user's configuration: no longer its unsolicited component.
    void UnregisterFromUser();

    void* m_opqApplication;
    IUaSspMwiMgr* m_pMgr;
    // The user configuration's reference held here counts as circular while registered.
    bool m_bRegistered;
};
