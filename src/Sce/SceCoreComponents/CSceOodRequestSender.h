// Sends requests of any method outside a dialog for one user towards one peer and hands every
// response, with the request's opaque value, to its manager. Requests made while the
// user-agent configuration is still completing wait and leave in order once it has.
#pragma once

#include "Framework/Cap/CList.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceOodRequestSender.h"

class CSceOodRequestSender : public CSceBaseComponent, public ISceOodRequestSender
{
public:
    static QvResult InitializeCSceOodRequestSender();
    static void FinalizeCSceOodRequestSender();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- ISceOodRequestSender ----
    [[nodiscard]] QvResult SetOodRequestSenderManager(ISceOodRequestSenderMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfig(ISceUserConfig* pConfig) override;
    QvResult GetConfig(ISceUserConfig*& rpConfig) override;
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    [[nodiscard]] QvResult SetPeerAddr(const CNameAddr& rPeer) override;
    [[nodiscard]] QvResult SendOodRequest(ESipMethodType eMethod, void* opq, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs) override;

protected:
    explicit CSceOodRequestSender(IEComUnknown* pOuter);
    ~CSceOodRequestSender() override;

    void ReceiveResponseHelper(ISipClientEventControl* pClientEventCtrl, const CSipPacket& rResponse) override;
    void TransactionChanged(ISipClientTransaction* pOldTransaction, ISipClientTransaction* pNewTransaction) override;
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris) override;

private:
    // A request waiting for the configuration; owns its headers, body and preferences.
    struct SQueuedRequest
    {
        ESipMethodType m_eMethod;
        void* m_opq;
        CHeaderList* m_pHeaders;
        CSipMessageBody* m_pBody;
        CSceCallerPreferences* m_pCallerPrefs;
    };

    [[nodiscard]] QvResult SendNow(ESipMethodType eMethod, void* opq, CHeaderList* pHeaders, CSipMessageBody* pBody,
                                   CSceCallerPreferences* pCallerPrefs);
    // A queued request that never left: the manager hears a local 503 for it.
    void ReportNotSent(const SQueuedRequest& rstRequest);
    void Report(void* opq, const CSipPacket& rResponse);
    static void DeleteQueued(SQueuedRequest& rstRequest);
    void DropQueued();
    void ReleaseTransactions();

    void* m_pOpaque;
    ISceOodRequestSenderMgr* m_pMgr;
    CList<CSharedPtr<ISipClientTransaction>> m_lstpTransactions;
    bool m_bConfiguring;
    CList<SQueuedRequest> m_lstQueued;
};
