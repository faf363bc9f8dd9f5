// Holds the TLS contexts of the SIP transport (see ISipTlsContextFactory) on the transport
// thread, and pushes every change into the TLS sockets concerned. Outgoing sockets get a copy
// with their peer host name set, so that the handshake checks the certificate against it.
#pragma once

#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/Tls/CTlsContext.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"

// The event-driven base is private, so callers cannot post to the factory themselves and have to
// use the operations, which choose the thread.
class CSipTlsContextFactory : public ISipTlsContextFactory, public CEComUnknown, private CEventDriven
{
public:
    // Which sockets a change reaches.
    enum ETlsContextSocketAction
    {
        // The first and the last value bound a range check, so new actions belong between them.
        eSET_DEFAULT_CLIENT = 0,
        eSET_DEFAULT_SERVER = 1,
        eADD_CLIENT = 2,
        eADD_SERVER = 3,
        eUPDATE_CLIENT = 4,
        eUPDATE_SERVER = 5,
        eREMOVE_CLIENT = 6,
        eREMOVE_SERVER = 7
    };

    static QvResult InitializeCSipTlsContextFactory();
    static QvResult FinalizeCSipTlsContextFactory();
    // The only way to make a factory, as the constructor is private. On success the new object is
    // also attached to the transport thread, if there is one.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_OWN_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Keeps the base class from deleting the object and leaves that to the event-driven part.
    void UninitializeInstance(bool* pbDeleteThis) override;

    [[nodiscard]] QvResult SetDefaultTlsClientContextS(const CTlsContext& rContext) override;
    [[nodiscard]] QvResult SetDefaultTlsServerContextS(const CTlsContext& rContext) override;
    // Fails with resFE_INVALID_STATE when the host, compared without regard to case, already has a
    // context.
    QvResult AddTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext) override;
    QvResult AddTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext) override;
    // Fails with resFE_INVALID_STATE when the host has no context yet.
    QvResult UpdateTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext) override;
    QvResult UpdateTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext) override;
    // Existing connections to the host fall back to the default client context.
    QvResult RemoveTlsClientContextS(const CString& rstrHost) override;
    QvResult RemoveTlsServerContextS(const CSocketAddr& rAddress) override;
    QvResult GetDefaultTlsClientContextS(CTlsContext& rContext) override;
    QvResult GetDefaultTlsServerContextS(CTlsContext& rContext) override;
    // Reports a missing entry and leaves rContext alone; it does not fall back to the default by
    // itself.
    QvResult GetTlsClientContextS(const CString& rstrHost, CTlsContext& rContext) override;
    QvResult GetTlsServerContextS(const CSocketAddr& rAddress, CTlsContext& rContext) override;

private:
    CSipTlsContextFactory();
    ~CSipTlsContextFactory() override;

    // Each value is owned by the map and must be deleted when its entry is erased.
    typedef CMap<CString, CTlsContext*> TContextMap;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    // Runs fnWork here when on the transport thread, else posts it and waits.
    template <typename F>
    QvResult RunOnThread(unsigned uMessage, F&& fnWork, QvResult resPostFailure);

    // These helpers take the map as a parameter, so clients and servers share them. They take no
    // lock and must run inside RunOnThread.
    QvResult DoAdd(TContextMap& rMap, const CString& rstrKey, const CTlsContext& rContext);
    QvResult DoUpdate(TContextMap& rMap, const CString& rstrKey, const CTlsContext& rContext);
    QvResult DoGet(const TContextMap& rMap, const CString& rstrKey, CTlsContext& rContext) const;
    void SetTlsContextInExistingSockets(const CTlsContext& rContext, ETlsContextSocketAction eAction,
                                        const CSocketAddr* pAddress, const CString& rstrKey);

    static CString HostKey(const CString& rstrHost);
    static CString AddressKey(const CSocketAddr& rAddress);

    CTlsContext m_defaultClientContext;
    CTlsContext m_defaultServerContext;
    // Keyed by HostKey, the peer's host name in lower case.
    TContextMap m_mapClientContexts;
    // Keyed by AddressKey, the text form of the local address.
    TContextMap m_mapServerContexts;
};
