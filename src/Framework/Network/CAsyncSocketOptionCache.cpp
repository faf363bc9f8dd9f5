#include "Framework/Network/CAsyncSocketOptionCache.h"

#include "Framework/Network/CSocket.h"
#include "Framework/Network/ISocket.h"

void CAsyncSocketOptionCache::ApplyAndClear(CSocket* pSocket, ISocket* pInterface)
{
    // A socket whose creation failed only drops them.
    if (pSocket == nullptr || pInterface == nullptr || pSocket->GetHandle() == -1)
    {
        m_st = SValues();
        return;
    }
    if (m_st.bReceiveBufferPending)
    {
        pSocket->SetReceiveBufferSize(m_st.uReceiveBufferSize);
    }
    if (m_st.bTransmitBufferPending)
    {
        pSocket->SetTransmitBufferSize(m_st.uTransmitBufferSize);
    }
    if (m_st.b8021QPending)
    {
        pInterface->Set8021QUserPriority(m_st.b8021QEnable, m_st.u8021QPriority);
    }
    if (m_st.bTosPending)
    {
        pInterface->SetTos(m_st.uTos);
    }
    if (m_st.bKeepAlivePending)
    {
        pSocket->SetKeepAlive(m_st.bKeepAlive);
    }
    if (m_st.bNaglePending)
    {
        pSocket->SetNagle(m_st.bNagle);
    }
    if (m_st.bBroadcastPending)
    {
        pSocket->SetBroadcast(m_st.bBroadcast);
    }
    m_st = SValues();
}
