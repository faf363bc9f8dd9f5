#include "Rtp/RtpCore/CRtpEncodingCfgClasses.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

namespace
{
#define RTP_G711                                                                                                       \
    {                                                                                                                  \
        20, 20, 1, 0, 10, 100, 5, 30, 1, 0, 125                                                                        \
    }
#define RTP_G729                                                                                                       \
    {                                                                                                                  \
        20, 20, 80, 2, 10, 100, 10, 80, 10, 0, 10000                                                                   \
    }
// Indexed by encoding - 2.
const SRtpInitialEncodingCfgAudio g_astAudio[] = {
    RTP_G711,                                           // PCMU
    RTP_G711,                                           // PCMA
    RTP_G711,                                           // G722
    {30, 30, 240, 4, 30, 120, 30, 120, 24, 20, 30000},  // G723
    {20, 20, 8, 0, 10, 100, 5, 40, 5, 0, 1000},         // G726-40
    {20, 20, 2, 0, 10, 100, 5, 40, 1, 0, 250},          // G726-32
    {20, 20, 8, 0, 10, 100, 5, 40, 3, 0, 1000},         // G726-24
    {20, 20, 4, 0, 10, 100, 5, 40, 1, 0, 500},          // G726-16
    {20, 20, 0, 0, 10, 100, 10, 80, 1, 0, 2500},        // G728
    RTP_G729,                                           // G729
    RTP_G729,                                           // G729E
    {20, 20, 160, 0, 20, 100, 20, 100, 38, 0, 20000},   // iLBC-20
    {30, 30, 240, 0, 30, 90, 30, 90, 50, 0, 30000},     // iLBC-30
    RTP_G711,                                           // VO711U
    RTP_G711,                                           // VO711A
    {30, 30, 1, 0, 30, 60, 30, 60, 1, 0, 30},           // zudi
};
#undef RTP_G711
#undef RTP_G729

template <class T>
QvResult CreateWithNew(CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    T* pObject = new (std::nothrow) T();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}
}  // namespace

// ---- Audio ----

QvResult CRtpEncodingCfgAudio::CreateInstance(IEComUnknown* /*pOuter*/, CEComUnknown** ppCreated)
{
    return CreateWithNew<CRtpEncodingCfgAudio>(ppCreated);
}

QvResult CRtpEncodingCfgAudio::InitializeCRtpEncodingCfgAudio()
{
    QvResult res = RegisterECom(&CLSID_CRtpEncodingCfgAudio, &CRtpEncodingCfgAudio::CreateInstance);
    for (unsigned e = eRTP_ENCODING_PCMU; QV_SUCCEEDED(res) && e <= eRTP_ENCODING_ZUDI; ++e)
    {
        res = RegisterEncoding(&CLSID_CRtpEncodingCfgAudio, static_cast<ERtpEncoding>(e));
    }
    return res;
}

QvResult CRtpEncodingCfgAudio::FinalizeCRtpEncodingCfgAudio()
{
    for (unsigned e = eRTP_ENCODING_PCMU; e <= eRTP_ENCODING_ZUDI; ++e)
    {
        UnregisterEncoding(static_cast<ERtpEncoding>(e));
    }
    return UnregisterECom(&CLSID_CRtpEncodingCfgAudio);
}

QvResult CRtpEncodingCfgAudio::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IRtpEncodingCfgAudio))
    {
        *ppInterface = static_cast<IRtpEncodingCfgAudio*>(this);
    }
    else if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IPrivateRtpEncodingCfgAudioContent))
    {
        *ppInterface = static_cast<IPrivateRtpEncodingCfgAudioContent*>(this);
    }
    else
    {
        return CRtpEncodingCfg::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CRtpEncodingCfgAudio::Initialize(ERtpEncoding eEncoding, IRtpEncodingCfgContainer* pContainer)
{
    CRtpEncodingCfg::Initialize(eEncoding, pContainer);
    if (eEncoding < eRTP_ENCODING_PCMU || eEncoding > eRTP_ENCODING_ZUDI)
    {
        return resFE_INVALID_ARGUMENT;
    }
    LoadDefaultContent();
    m_stVariable.uOutPtime = GetInitialContent()->uDefaultOutPtime;
    m_stVariable.uInPtime = GetInitialContent()->uDefaultInPtime;
    return resS_OK;
}

const SRtpInitialEncodingCfgAudio* CRtpEncodingCfgAudio::GetInitialContent() const
{
    const unsigned uEncoding = m_stContent.eEncoding;
    if (uEncoding < eRTP_ENCODING_PCMU || uEncoding > eRTP_ENCODING_ZUDI)
    {
        return &g_astAudio[0];
    }
    return &g_astAudio[uEncoding - eRTP_ENCODING_PCMU];
}

QvResult CRtpEncodingCfgAudio::CopyFrom(IRtpEncodingCfg* pSource)
{
    QvResult res = CRtpEncodingCfg::CopyFrom(pSource);
    if (QV_FAILED(res))
    {
        return res;
    }
    CSharedPtr<IRtpEncodingCfgAudio> spAudio;
    if (QV_FAILED(pSource->QueryIf(&IID_IRtpEncodingCfgAudio, spAudio.Receive())))
    {
        return resFE_INVALID_ARGUMENT;
    }
    res = SetOutPtime(spAudio->GetOutPtime());
    if (QV_SUCCEEDED(res))
    {
        res = SetInPtime(spAudio->GetInPtime());
    }
    return res;
}

void CRtpEncodingCfgAudio::Reset()
{
    {
        CScopedLock lock(m_pStackMgr);
        LoadDefaultContent();
    }
    SetOutPtime(GetInitialContent()->uDefaultOutPtime);
    SetInPtime(GetInitialContent()->uDefaultInPtime);
}

QvResult CRtpEncodingCfgAudio::SetPtime(bool bOutgoing, uint16_t uPtime)
{
    const SRtpInitialEncodingCfgAudio* pstInitial = GetInitialContent();
    const uint16_t uMin = bOutgoing ? pstInitial->uOutPtimeMin : pstInitial->uInPtimeMin;
    const uint16_t uMax = bOutgoing ? pstInitial->uOutPtimeMax : pstInitial->uInPtimeMax;
    if (uPtime == 0 || uPtime < uMin || uPtime > uMax || (uPtime * 1000u) % pstInitial->uBlockDurationUs != 0)
    {
        QvTrace2(0, &g_stRtpStack, "CRtpEncodingCfgAudio(%p)::%s() - Error: Invalid ptime:%i for encoding:%s",
                 static_cast<void*>(this), bOutgoing ? "SetOutPtime" : "SetInPtime", static_cast<int>(uPtime),
                 m_stContent.pszName);
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    (bOutgoing ? m_stVariable.uOutPtime : m_stVariable.uInPtime) = uPtime;
    const bool abChanged[2] = {bOutgoing, !bOutgoing};
    SRtpPtimeChange stChange{static_cast<IRtpEncodingCfg*>(this), abChanged};
    DispatchEvent(CRtpCoreEvent::ePTIME_CHANGED, &stChange);
    return resS_OK;
}

QvResult CRtpEncodingCfgAudio::SetOutPtime(uint16_t uPtime)
{
    return SetPtime(true, uPtime);
}
QvResult CRtpEncodingCfgAudio::SetInPtime(uint16_t uPtime)
{
    return SetPtime(false, uPtime);
}

uint16_t CRtpEncodingCfgAudio::GetOutPtime() const
{
    CScopedLock lock(m_pStackMgr);
    return m_stVariable.uOutPtime;
}

uint16_t CRtpEncodingCfgAudio::GetInPtime() const
{
    CScopedLock lock(m_pStackMgr);
    return m_stVariable.uInPtime;
}

QvResult CRtpEncodingCfgAudio::ExportContent(SRtpExportedVariableEncodingCfgAudio* pOut) const
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    *pOut = m_stVariable;
    return resS_OK;
}

// ---- Comfort noise, telephone events, AMR ----

template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
QvResult CRtpEncodingCfgSimple<uFirst, uLast, pClassId>::CreateInstance(IEComUnknown* /*pOuter*/,
                                                                        CEComUnknown** ppCreated)
{
    return CreateWithNew<CRtpEncodingCfgSimple>(ppCreated);
}

template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
QvResult CRtpEncodingCfgSimple<uFirst, uLast, pClassId>::RegisterClass()
{
    QvResult res = RegisterECom(pClassId, &CRtpEncodingCfgSimple::CreateInstance);
    for (unsigned e = uFirst; QV_SUCCEEDED(res) && e <= uLast; ++e)
    {
        res = RegisterEncoding(pClassId, static_cast<ERtpEncoding>(e));
    }
    return res;
}

template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
QvResult CRtpEncodingCfgSimple<uFirst, uLast, pClassId>::UnregisterClass()
{
    for (unsigned e = uFirst; e <= uLast; ++e)
    {
        UnregisterEncoding(static_cast<ERtpEncoding>(e));
    }
    return UnregisterECom(pClassId);
}

template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
QvResult CRtpEncodingCfgSimple<uFirst, uLast, pClassId>::Initialize(ERtpEncoding eEncoding,
                                                                    IRtpEncodingCfgContainer* pContainer)
{
    CRtpEncodingCfg::Initialize(eEncoding, pContainer);
    if (eEncoding < uFirst || eEncoding > uLast)
    {
        return resFE_INVALID_ARGUMENT;
    }
    LoadDefaultContent();
    return resS_OK;
}

template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
void CRtpEncodingCfgSimple<uFirst, uLast, pClassId>::Reset()
{
    CScopedLock lock(m_pStackMgr);
    LoadDefaultContent();
}

template class CRtpEncodingCfgSimple<0, 0, &CLSID_CRtpEncodingCfgCn>;
template class CRtpEncodingCfgSimple<1, 1, &CLSID_CRtpEncodingCfgNte>;
template class CRtpEncodingCfgSimple<18, 19, &CLSID_CRtpEncodingCfgAmr>;

QvResult InitializeCRtpEncodingCfgCn()
{
    return CRtpEncodingCfgCn::RegisterClass();
}
QvResult FinalizeCRtpEncodingCfgCn()
{
    return CRtpEncodingCfgCn::UnregisterClass();
}
QvResult InitializeCRtpEncodingCfgNte()
{
    return CRtpEncodingCfgNte::RegisterClass();
}
QvResult FinalizeCRtpEncodingCfgNte()
{
    return CRtpEncodingCfgNte::UnregisterClass();
}
QvResult InitializeCRtpEncodingCfgAmr()
{
    return CRtpEncodingCfgAmr::RegisterClass();
}
QvResult FinalizeCRtpEncodingCfgAmr()
{
    return CRtpEncodingCfgAmr::UnregisterClass();
}

// ---- Container ----

CRtpEncodingCfgContainer::CRtpEncodingCfgContainer(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

QvResult CRtpEncodingCfgContainer::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpEncodingCfgContainer* pObject = new (std::nothrow) CRtpEncodingCfgContainer(pOuter);
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpEncodingCfgContainer::InitializeCRtpEncodingCfgContainer()
{
    return RegisterECom(&CLSID_CRtpEncodingCfgContainer, &CRtpEncodingCfgContainer::CreateInstance);
}

QvResult CRtpEncodingCfgContainer::FinalizeCRtpEncodingCfgContainer()
{
    return UnregisterECom(&CLSID_CRtpEncodingCfgContainer);
}

QvResult CRtpEncodingCfgContainer::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IRtpEncodingCfgContainer))
    {
        *ppInterface = static_cast<IRtpEncodingCfgContainer*>(this);
    }
    else if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IPrivateRtpEncodingCfgContainer))
    {
        *ppInterface = static_cast<IPrivateRtpEncodingCfgContainer*>(this);
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CRtpEncodingCfgContainer::Initialize()
{
    QvResult res = resS_OK;
    for (unsigned e = 0; e < IRtpEncodingCfg::eRTP_ENCODING_MAX && QV_SUCCEEDED(res); ++e)
    {
        const SEComGuid* pClassId = CRtpEncodingCfg::GetEncodingClassId(e);
        if (pClassId == nullptr)
        {
            continue;
        }
        res = CreateEComInstance(pClassId, nullptr, &IID_IRtpEncodingCfg, m_aspRtpEncodingCfg[e].Receive());
        if (QV_SUCCEEDED(res))
        {
            CSharedPtr<IPrivateRtpEncodingCfg> spPrivate;
            res = m_aspRtpEncodingCfg[e]->QueryIf(&IID_IPrivateRtpEncodingCfg, spPrivate.Receive());
            if (QV_SUCCEEDED(res))
            {
                res = spPrivate->Initialize(static_cast<IRtpEncodingCfg::ERtpEncoding>(e),
                                            static_cast<IRtpEncodingCfgContainer*>(this));
            }
        }
    }
    if (QV_FAILED(res))
    {
        ReleaseEncodings();
    }
    return res;
}

void CRtpEncodingCfgContainer::ReleaseEncodings()
{
    for (CSharedPtr<IRtpEncodingCfg>& rspCfg : m_aspRtpEncodingCfg)
    {
        // Its count tells whether anyone else still holds the encoding.
        IRtpEncodingCfg* const pCfg = rspCfg.Detach();
        if (pCfg != nullptr && pCfg->ReleaseIfRef() != 0)
        {
            QvTrace2(0, &g_stRtpStack,
                     "[SesId:%u] CRtpEncodingCfgContainer(%p)::ReleaseEncodings() - Error: You must release all your "
                     "references on the encodings before releasing their container.",
                     0u, static_cast<void*>(this));
        }
    }
}

void CRtpEncodingCfgContainer::UninitializeInstance(bool* pbDeleteThis)
{
    ReleaseEncodings();
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
}

QvResult CRtpEncodingCfgContainer::CopyContainerFrom(const IRtpEncodingCfgContainer* pSource)
{
    if (pSource == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    for (unsigned e = 0; e < IRtpEncodingCfg::eRTP_ENCODING_MAX && QV_SUCCEEDED(res); ++e)
    {
        const CSharedPtr<IRtpEncodingCfg> spSourceCfg =
            AdoptShared(pSource->GetRtpEncodingCfg(static_cast<IRtpEncodingCfg::ERtpEncoding>(e)));
        IRtpEncodingCfg* const pSourceCfg = spSourceCfg.Get();
        if (pSourceCfg != nullptr)
        {
            QvAssert(m_aspRtpEncodingCfg[e] != nullptr);
            res =
                m_aspRtpEncodingCfg[e] != nullptr ? m_aspRtpEncodingCfg[e]->CopyFrom(pSourceCfg) : resFE_INVALID_STATE;
        }
        else
        {
            QvAssert(m_aspRtpEncodingCfg[e] == nullptr);
        }
    }
    if (QV_FAILED(res))
    {
        ReleaseEncodings();
    }
    return res;
}

IRtpEncodingCfg* CRtpEncodingCfgContainer::GetRtpEncodingCfg(IRtpEncodingCfg::ERtpEncoding eEncoding) const
{
    if (eEncoding >= IRtpEncodingCfg::eRTP_ENCODING_MAX || m_aspRtpEncodingCfg[eEncoding] == nullptr)
    {
        return nullptr;
    }
    // The caller's own reference.
    return CSharedPtr<IRtpEncodingCfg>(m_aspRtpEncodingCfg[eEncoding]).Detach();
}

IRtpEncodingCfg::ERtpEncoding CRtpEncodingCfgContainer::GetRtpEncoding(
    uint8_t uPayloadType, IRtpEncodingCfg::EPayloadTypeDirection eDirection) const
{
    for (unsigned e = 0; e < IRtpEncodingCfg::eRTP_ENCODING_MAX; ++e)
    {
        if (m_aspRtpEncodingCfg[e] != nullptr && m_aspRtpEncodingCfg[e]->GetPayloadType(eDirection) == uPayloadType)
        {
            return static_cast<IRtpEncodingCfg::ERtpEncoding>(e);
        }
    }
    return IRtpEncodingCfg::eRTP_ENCODING_MAX;
}

QvResult CRtpEncodingCfgContainer::ResetContainer()
{
    for (const CSharedPtr<IRtpEncodingCfg>& rspCfg : m_aspRtpEncodingCfg)
    {
        if (rspCfg != nullptr)
        {
            rspCfg->Reset();
        }
    }
    return resS_OK;
}
