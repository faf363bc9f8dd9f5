#include "Sce/SceCoreComponents/CSceServerEventData.h"

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipParser/CNameAddr.h"

CSceServerEventData::CSceServerEventData()
    : m_bEarlyOnly(false),
      m_bUncertifiedPrivacy(false),
      m_bUntrustedProxy(false),
      m_pReplacedCall(nullptr),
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
    if (pCall != nullptr)
    {
        pCall->AddIfRef();
    }
    if (m_pReplacedCall != nullptr)
    {
        m_pReplacedCall->ReleaseIfRef();
    }
    m_pReplacedCall = pCall;
}

void CSceServerEventData::GetEvReplacesReplacedCall(IEComUnknown*& rpCall) const
{
    rpCall = m_pReplacedCall;
    if (rpCall != nullptr)
    {
        rpCall->AddIfRef();
    }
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
