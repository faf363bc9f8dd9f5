// Answers a user's out-of-dialog OPTIONS from the capabilities a call of that user announces, on
// one SIP context kept for all of them: a flood of OPTIONS costs no call object per request. The
// checks and answers are the call's: 416 for a target it cannot call, the Require check, 415 for
// a body it cannot read, else 200 with the call's capability headers and its Contact.
#pragma once

#include "Sce/SceCoreComponents/CSceBaseComponent.h"

class CHeaderList;
class CSipHeader;
class CSipPacket;
class ISceUserConfig;
class ISipGenericSvc;
class ISipServerEventControl;

class CUaSspOptionsAnswerer : public CSceBaseComponent
{
public:
    // Null when the user has no call configuration or the context cannot be built.
    static CSharedPtr<CUaSspOptionsAnswerer> Create(ISceUserConfig* pUserConfig);

    ECOM_DELEGATING_UNKNOWN_METHODS
    void UninitializeInstance(bool* pbDeleteThis) override;

    ISceUserConfig* GetUserConfig() const { return m_spUserConfig.Get(); }
    // Hands the request to the context; the answer goes from EvRequest.
    QvResult Answer(const CSipPacket& rRequest);

    // ISipGenericMgr
    void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest) override;

protected:
    explicit CUaSspOptionsAnswerer(IEComUnknown* pOuter);
    ~CUaSspOptionsAnswerer() override;

    unsigned int GetSupportedServicesBitset() const override;

private:
    QvResult Bind(ISceUserConfig* pUserConfig);
    // What a new call of the user announces: the engine's present capabilities, trimmed as the
    // call trims them for the user's configuration.
    void LoadCallCapabilities();
    // The Contact a call of the user puts in its answer.
    CSipHeader* NewLocalContact(const CSipPacket& rRequest) const;
    // Sends the answer with the headers (ownership taken).
    void SendAnswer(ISipServerEventControl& rCtrl, unsigned int uStatus, CHeaderList* pHeaders);
};
