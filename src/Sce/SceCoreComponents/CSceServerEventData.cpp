/*
 * Carries the replaced call and a pair of asserted-identity addresses from one callback to the
 * next: storing and retrieving move ownership of the addresses through the record, while the call
 * is held by counted reference.
 */
#include "Sce/SceCoreComponents/CSceServerEventData.h"

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipParser/CNameAddr.h"

CSceServerEventData::CSceServerEventData()
    : m_bEarlyOnly(false),
      m_bUncertifiedPrivacy(false),
      m_bUntrustedProxy(false),
      m_spReplacedCall(nullptr),
      m_pSip(nullptr),
      m_pTel(nullptr)
{
}

CSceServerEventData::~CSceServerEventData()
{
    SetEvReplacesReplacedCall(nullptr);
    delete m_pSip;
    delete m_pTel;
}

void CSceServerEventData::SetEvReplacesReplacedCall(IEComUnknown* pCall)
{
    m_spReplacedCall.Reset(pCall);
}

void CSceServerEventData::GetEvReplacesReplacedCall(IEComUnknown*& rpCall) const
{
    // The temporary copy takes a reference of its own and Detach gives that one away, so the
    // member keeps its hold.
    rpCall = CSharedPtr<IEComUnknown>(m_spReplacedCall).Detach();  // the caller's reference
}

void CSceServerEventData::StoreEvAssertedIdentityParam(CNameAddr* pSip, CNameAddr* pTel)
{
    delete m_pSip;
    delete m_pTel;
    m_pSip = pSip;
    m_pTel = pTel;
}

void CSceServerEventData::RetrieveEvAssertedIdentityParam(CNameAddr*& rpSip, CNameAddr*& rpTel)
{
    rpSip = m_pSip;
    rpTel = m_pTel;
    m_pSip = nullptr;
    m_pTel = nullptr;
}
