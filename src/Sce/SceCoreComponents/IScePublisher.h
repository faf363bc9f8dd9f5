// The engine's publisher of one user's event state to one resource (RFC 3903), and its
// manager, which the application implements.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CHeaderList;
class CNameAddr;
class CSceCallerPreferences;
class CSipMessageBody;
class ISceUserConfig;

inline constexpr SEComGuid IID_IScePublisher = MakeEComGuid("IScePublisher");
inline constexpr SEComGuid CLSID_CScePublisher = MakeEComGuid("CScePublisher");

class IScePublisher;

class IScePublisherMgr
{
public:
    enum EPublicationStatus
    {
        // A PUBLISH failed and goes again (after a delay, or at once after 412 and 423).
        eSTATUS_FAILURE_RETRYING = 0,
        eSTATUS_PUBLISHING = 1,
        eSTATUS_PUBLISHED = 2,
        // A refresh or modification was sent.
        eSTATUS_UPDATING = 3,
        eSTATUS_REMOVING = 4,
        // Final: the manager is forgotten after either of these.
        eSTATUS_TERMINATED = 5,
        eSTATUS_TERMINATED_ERROR = 6
    };
    virtual void EvPublicationStatus(IScePublisher* pPublisher, EPublicationStatus eStatus) = 0;

protected:
    virtual ~IScePublisherMgr() {}
};

class IScePublisher : public IEComUnknown
{
public:
    // Not referenced; null is refused (0x80000003).
    [[nodiscard]] virtual QvResult SetManager(IScePublisherMgr* pMgr) = 0;
    // An object exposing ISceUserConfig.
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pConfig) = 0;
    // With a reference added, or null.
    virtual QvResult GetConfiguration(ISceUserConfig*& rpConfig) = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    // Before the first Publish only (0x80000002 after).
    [[nodiscard]] virtual QvResult SetEventType(ESipEventType eEvent) = 0;
    virtual ESipEventType GetEventType() = 0;
    [[nodiscard]] virtual QvResult SetPeerAddr(const CNameAddr& rPeer) = 0;
    virtual QvResult GetPeerAddr(CNameAddr& rPeer) = 0;
    // Seconds before re-sending a failed PUBLISH without a usable Retry-After.
    virtual void SetPublicationRetryDelay(unsigned int uSeconds) = 0;
    virtual unsigned int GetPublicationRetryDelay() const = 0;
    virtual void SetPublicationExpirationTime(unsigned int uSeconds) = 0;
    virtual unsigned int GetPublicationExpirationTime() const = 0;
    // The headers, body and caller preferences belong to the publisher from the call on.
    virtual QvResult Publish(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                             CSceCallerPreferences* pCallerPrefs) = 0;
    // Removes the publication (Expires 0), then ends.
    virtual QvResult Terminate() = 0;
    // Ends without removing the publication.
    virtual QvResult Abort() = 0;
};
