// Implemented by the phone engine: requests no component handles, responses to its generic
// requests, challenges it asked to answer, and the components' new SIP contexts.
#pragma once

class CSipPacket;
class IEComUnknown;
class ISceBasicExtensionControl;
class ISceUserConfig;
class ISipContext;
class ISipServerEventControl;

class ISceBasicExtensionMgr
{
public:
    // The manager answers the request through pServerEventCtrl (RejectRequest, for example).
    virtual void EvUnhandledRequest(ISceBasicExtensionControl* pComponent, ISceUserConfig* pUserConfig,
                                    ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest,
                                    IEComUnknown* pAdditionalInfo) = 0;
    virtual void EvResponse(ISceBasicExtensionControl* pComponent, ISceUserConfig* pUserConfig, void* opqApplication,
                            const CSipPacket& rResponse) = 0;
    // Answered exactly once with AcceptChallenge or RejectChallenge of opqChallenge.
    virtual void EvChallenged(ISceBasicExtensionControl* pComponent, const CSipPacket& rChallenge,
                              void* opqChallenge) = 0;
    virtual void EvSipContextCreated(ISceBasicExtensionControl* pComponent, ISipContext* pContext) = 0;

protected:
    virtual ~ISceBasicExtensionMgr() {}
};
