// The ISocket answers every synchronous socket class gives alike, for a class that offers
// TInterface (a client or a server socket): the options, the getters and the release.
#pragma once

#include "Framework/Network/CSocket.h"

template <class TInterface>
class CSocketOf : public CSocket, public TInterface
{
public:
    using CSocket::CSocket;

    QvResult Set8021QUserPriority(bool bEnable, uint8_t uPriority) override
    {
        return CSocket::Set8021QUserPriority(bEnable, uPriority);
    }
    QvResult SetTos(uint8_t uTos) override { return CSocket::SetTos(uTos); }
    // Only once bound.
    QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const override
    {
        return GetBoundLocalAddress(m_bBound, pLocalAddress);
    }
    QvResult GetProtocolFamily(ISocket::EProtocolFamily* peFamily) const override
    {
        return ReportProtocolFamily(peFamily);
    }
    QvResult GetAddressFamily(CSocketAddr::EAddressFamily* peFamily) const override
    {
        return ReportAddressFamily(peFamily);
    }
    QvResult GetSocketType(ISocket::ESocketType* peType) const override { return ReportSocketType(peType); }
    QvResult Release() override
    {
        delete this;
        return resS_OK;
    }

    bool IsCreated() const { return m_bCreated; }
    bool IsBound() const { return m_bBound; }

protected:
    // Forgets the handle (without closing it), every option and the state.
    void Reset()
    {
        CSocket::Reset();
        m_bCreated = false;
        m_bBound = false;
    }

    bool m_bCreated = false;
    bool m_bBound = false;
};
