// Options of an asynchronous socket set while it has no native socket: kept with a pending flag
// and applied, in a fixed order, as soon as the native socket is created. The TCP options
// holder keeps its values in one too.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CSocket;
class ISocket;

class CAsyncSocketOptionCache
{
public:
    struct SValues
    {
        bool bReceiveBufferPending = false;
        uint32_t uReceiveBufferSize = 0;
        bool bTransmitBufferPending = false;
        uint32_t uTransmitBufferSize = 0;
        bool b8021QPending = false;
        bool b8021QEnable = false;
        uint8_t u8021QPriority = 0;
        bool bTosPending = false;
        uint8_t uTos = 0;
        bool bKeepAlivePending = false;
        bool bKeepAlive = false;
        bool bNaglePending = false;
        bool bNagle = false;
        bool bBroadcastPending = false;
        bool bBroadcast = false;
        bool bConnectTimeoutPending = false;
        uint64_t uConnectTimeoutMs = UINT64_MAX;
    };

    void SetReceiveBufferSize(uint32_t uBytes)
    {
        m_st.bReceiveBufferPending = true;
        m_st.uReceiveBufferSize = uBytes;
    }
    void SetTransmitBufferSize(uint32_t uBytes)
    {
        m_st.bTransmitBufferPending = true;
        m_st.uTransmitBufferSize = uBytes;
    }
    void Set8021QUserPriority(bool bEnable, uint8_t uPriority)
    {
        m_st.b8021QPending = true;
        m_st.b8021QEnable = bEnable;
        m_st.u8021QPriority = uPriority;
    }
    void SetTos(uint8_t uTos)
    {
        m_st.bTosPending = true;
        m_st.uTos = uTos;
    }
    void SetKeepAlive(bool bEnable)
    {
        m_st.bKeepAlivePending = true;
        m_st.bKeepAlive = bEnable;
    }
    void SetNagle(bool bEnable)
    {
        m_st.bNaglePending = true;
        m_st.bNagle = bEnable;
    }
    void SetBroadcast(bool bEnable)
    {
        m_st.bBroadcastPending = true;
        m_st.bBroadcast = bEnable;
    }
    void SetConnectTimeoutMs(uint64_t uTimeoutMs)
    {
        m_st.bConnectTimeoutPending = true;
        m_st.uConnectTimeoutMs = uTimeoutMs;
    }

    const SValues& Get() const { return m_st; }

    // Applies every pending value to the native socket when it has a handle (receive and transmit buffer
    // sizes, 802.1Q priority, TOS, keep-alive, Nagle, broadcast; results ignored); then nothing
    // is pending any more. The quality-of-service marks go through ISocket, whose overrides
    // (a listening socket passes them on to the connections it accepts) must run.
    void ApplyAndClear(CSocket* pSocket, ISocket* pInterface);

private:
    SValues m_st;
};
