// The concrete encoding configurations: audio encodings with their packetisation times, AMR,
// comfort noise and telephone events. Each serves a fixed set of encodings.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Rtp/RtpCore/CRtpEncodingCfg.h"

class CEComUnknown;

class CRtpEncodingCfgAudio : public CRtpEncodingCfg,
                             public IRtpEncodingCfgAudio,
                             public IPrivateRtpEncodingCfgAudioContent
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpEncodingCfgAudio();
    static QvResult FinalizeCRtpEncodingCfgAudio();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult Initialize(ERtpEncoding eEncoding, IRtpEncodingCfgContainer* pContainer) override;
    QvResult CopyFrom(IRtpEncodingCfg* pSource) override;
    void Reset() override;

    QvResult SetOutPtime(uint16_t uPtime) override;
    uint16_t GetOutPtime() const override;
    QvResult SetInPtime(uint16_t uPtime) override;
    uint16_t GetInPtime() const override;

    QvResult ExportContent(SRtpExportedVariableEncodingCfgAudio* pOut) const override;
    QvResult ExportContent(SRtpExportedEncodingCfg* pOut) const override
    {
        return CRtpEncodingCfg::ExportContent(pOut);
    }
    const SRtpInitialEncodingCfgAudio* GetInitialContent() const override;

private:
    QvResult SetPtime(bool bOutgoing, uint16_t uPtime);

    SRtpExportedVariableEncodingCfgAudio m_stVariable;
};

// The simple classes: content only.
template <unsigned uFirst, unsigned uLast, const SEComGuid* pClassId>
class CRtpEncodingCfgSimple : public CRtpEncodingCfg
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult RegisterClass();
    static QvResult UnregisterClass();

    QvResult Initialize(ERtpEncoding eEncoding, IRtpEncodingCfgContainer* pContainer) override;
    void Reset() override;
};

using CRtpEncodingCfgCn = CRtpEncodingCfgSimple<0, 0, &CLSID_CRtpEncodingCfgCn>;
using CRtpEncodingCfgNte = CRtpEncodingCfgSimple<1, 1, &CLSID_CRtpEncodingCfgNte>;
using CRtpEncodingCfgAmr = CRtpEncodingCfgSimple<18, 19, &CLSID_CRtpEncodingCfgAmr>;

QvResult InitializeCRtpEncodingCfgCn();
QvResult FinalizeCRtpEncodingCfgCn();
QvResult InitializeCRtpEncodingCfgNte();
QvResult FinalizeCRtpEncodingCfgNte();
QvResult InitializeCRtpEncodingCfgAmr();
QvResult FinalizeCRtpEncodingCfgAmr();

// Holds one configuration object per registered encoding.
class CRtpEncodingCfgContainer : public CEComDelegatingUnknown,
                                 public IRtpEncodingCfgContainer,
                                 public IPrivateRtpEncodingCfgContainer
{
public:
    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpEncodingCfgContainer();
    static QvResult FinalizeCRtpEncodingCfgContainer();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    QvResult CopyContainerFrom(const IRtpEncodingCfgContainer* pSource) override;
    IRtpEncodingCfg* GetRtpEncodingCfg(IRtpEncodingCfg::ERtpEncoding eEncoding) const override;
    IRtpEncodingCfg::ERtpEncoding GetRtpEncoding(uint8_t uPayloadType,
                                                 IRtpEncodingCfg::EPayloadTypeDirection eDirection) const override;
    QvResult ResetContainer() override;
    QvResult Initialize() override;

private:
    explicit CRtpEncodingCfgContainer(IEComUnknown* pOuter);
    void ReleaseEncodings();

    CSharedPtr<IRtpEncodingCfg> m_aspRtpEncodingCfg[IRtpEncodingCfg::eRTP_ENCODING_MAX];
};
