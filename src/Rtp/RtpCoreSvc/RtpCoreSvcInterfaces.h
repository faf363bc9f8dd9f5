// Interfaces of the RTP stack's core services: the SRTP service with its manager, handlers of
// datagrams that do not parse, and the drop counters of the transports.
#pragma once

#include <stdint.h>

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"
#include "Framework/Basic/Result.h"

class CSocketAddr;

// Hears of packets the SRTP service could not unprotect; called on the thread that processed them.
class IRtpSrtpMgr
{
public:
    virtual ~IRtpSrtpMgr() {}
    virtual void EvUnprotectionFailed(int nResult, bool bIsRtp, const unsigned char* puPacket, unsigned int uLength,
                                      void* pOpaque) = 0;
};

class IRtpSrtpSvc : public IEComUnknown
{
public:
    virtual ~IRtpSrtpSvc() {}
    virtual QvResult SetManager(IRtpSrtpMgr* pMgr) = 0;
    virtual QvResult SetOpaque(void* pOpaque) = 0;
    virtual QvResult GetOpaque(void*& rpOpaque) = 0;
};

// Asked by the transport after the incoming chain ran: whether the SRTP service authenticated the
// packet whose buffer starts at the given address (the last one it unprotected).
class IPrivateRtpSrtpSourceCheck : public IEComUnknown
{
public:
    virtual ~IPrivateRtpSrtpSourceCheck() {}
    virtual bool HasAuthenticated(const void* pBuffer) = 0;
};

// Offered datagrams that do not parse as RTP; a result that is not negative takes the datagram.
class IPrivateRtpUnknownPacketHandler
{
public:
    virtual ~IPrivateRtpUnknownPacketHandler() {}
    virtual QvResult HandleUnknownPacket(const unsigned char* puData, unsigned uSize) = 0;
};

// Datagrams a transport dropped, by reason, and what it accepted.
struct SRtpTransportCounters
{
    enum EReason : uint32_t
    {
        eFOREIGN_SOURCE = 0,  // not from the negotiated remote address and port
        eNO_REMOTE = 1,       // nothing is accepted before a remote address is known
        eUNPARSABLE = 2,      // not RTP, or an RTCP datagram of 4 bytes or less
        eREFUSED = 3,         // refused by the incoming chain (SRTP, sequence validation, RTCP parser)
        eNO_PACKET = 4,       // no packet could be allocated
        eOVER_BUDGET = 5,     // more in one tick than the incoming chain may take (a flood)
        eFOREIGN_SSRC = 6,    // from the remote, of another SSRC while the stream's own plays
        eON_PROBATION = 7,    // of a stream not yet taken: too few in sequence, or not a negotiated type
        eREASON_COUNT = 8
    };
    uint64_t m_auRtpDropped[eREASON_COUNT];
    uint64_t m_auRtcpDropped[eREASON_COUNT];
    uint64_t m_uRtpAccepted;
    uint64_t m_uRtcpAccepted;
    uint64_t m_uLatched;  // remote addresses moved by symmetric RTP
};

// Source checks of a transport: its counters, and symmetric-RTP latching for sessions without
// SRTP (on for the UDP transport, which sends where it latched; with SRTP a transport latches
// only on an authenticated packet), and the host the peer's signalling comes from, which behind
// a private announced address ranks with the announced host (null or an invalid address: none).
class IRtpTransportSourceCheck : public IEComUnknown
{
public:
    virtual ~IRtpTransportSourceCheck() {}
    virtual void GetCounters(SRtpTransportCounters* pCounters) = 0;
    virtual void EnableLatchingWithoutSrtp(bool bEnable) = 0;
    virtual void SetSignallingHost(const CSocketAddr* pHost) = 0;
};

inline constexpr SEComGuid IID_IRtpSrtpSvc = MakeEComGuid("IRtpSrtpSvc");
inline constexpr SEComGuid IID_IRtpTransportSourceCheck = MakeEComGuid("IRtpTransportSourceCheck");
inline constexpr SEComGuid IID_IPrivateRtpSrtpSourceCheck = MakeEComGuid("IPrivateRtpSrtpSourceCheck");
inline constexpr SEComGuid CLSID_CRtpSrtp = MakeEComGuid("CRtpSrtp");
