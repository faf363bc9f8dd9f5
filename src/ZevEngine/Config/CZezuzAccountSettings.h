// Typed view over one "Account" element of the settings (or of the temporary account
// document). Every accessor works on the element under the store's mutex; text getters return
// copies.
//
// Views are counted: the engine's threads hold the active account in a CSharedPtr while the
// interface may replace or remove it. When the store drops an element a view still stands on,
// the view goes on over a private copy of it, so a holder reads the values it started with.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Kernel/CMutex.h"

class CXmlElement;
class CZezuzSettings;
class IXmlDocument;

class CZezuzAccountSettings
{
public:
    enum ECodec : uint32_t
    {
        eG711U = 0,
        eG711A = 1,
        eILBC = 2,
        eG722 = 3,
        eVO711U = 4,
        eVO711A = 5,
        eZUDI = 6,
        eG729 = 7,
        eCODEC_COUNT = 8
    };
    enum ECodecGroup : uint32_t
    {
        eWIFI = 0,
        ePACKET_DATA = 1
    };
    struct SCodecDescriptor
    {
        uint32_t eCodec;
        bool bEnabled;
        uint32_t uPriority;
    };
    enum ESrtpMode : int32_t
    {
        eSRTP_OFF = 0,
        eSRTP_ON = 1
    };
    enum ESipTransport : int32_t
    {
        eUDP = 1,
        eTCP = 2,
        eTLS = 4
    };
    enum EEventTransport : int32_t
    {
        eRTP_INBAND = 1,
        eRTP_NTE = 2,
        eSIP_INFO = 4
    };
    typedef int32_t EIlbcMode;

    static const uint32_t uMASK_NEXT_USE = 1;
    static const uint32_t uMASK_MEDIA = 2;
    static const uint32_t uMASK_KEEP_ALIVE = 4;
    static const uint32_t uMASK_ALL = 0xFFFFFFFF;

    CZezuzAccountSettings(CZezuzSettings* pOwner, CMutex& rMutex, CXmlElement& rElement);
    virtual ~CZezuzAccountSettings();
    CZezuzAccountSettings(const CZezuzAccountSettings&) = delete;
    CZezuzAccountSettings& operator=(const CZezuzAccountSettings&) = delete;

    // A new view holds one reference, given back with Release.
    unsigned AddIfRef();
    unsigned ReleaseIfRef();
    void Release() { ReleaseIfRef(); }
    // Called by the store under its mutex before it deletes the element this view stands on.
    void KeepPrivateCopy();
    CXmlElement* GetXmlElement() const { return m_pElement; }
    void CreateEmptyAccountStructure();

    uint32_t GetChangeMask() const { return m_uChangeMask; }
    void ClearChangeMask() { m_uChangeMask = 0; }

    bool IsEnabled();
    void Enable(bool bEnable, bool bMarkChanged);
    CString GetAccountName();
    void SetAccountName(const char* pszName, bool bMarkChanged);
    CString GetUsername();
    void SetUsername(const char* pszText);
    CString GetAuthenticationUsername(bool bFallBack);
    void SetAuthenticationUsername(const char* pszText);
    CString GetPassword();
    void SetPassword(const char* pszText);
    CString GetDisplayName();
    void SetDisplayName(const char* pszText);
    CString GetRegistrarAddress();
    void SetRegistrarAddress(const char* pszText);
    uint16_t GetRegistrarPort();
    void SetRegistrarPort(uint16_t uPort);
    // What keeps the account from registering as stored: a registrar or proxy port that is no
    // port number, a line break in an address or a name. Empty when nothing does; a problem is
    // also traced as an error.
    CString FindRegistrationProblem();
    uint32_t GetRegistrationTimerS();
    void SetRegistrationTimer(uint32_t uSeconds);
    bool IsRportEnabled();
    void EnableRport(bool bEnable);
    CString GetProxyAddress();
    void SetProxyAddress(const char* pszText);
    uint16_t GetProxyPort();
    void SetProxyPort(uint16_t uPort);
    bool IsProxyEnabled();
    void EnableProxy(bool bEnable);
    bool DoesProxyUseSendThroughDomain();
    void EnableProxySendThroughDomain(bool bEnable);
    ESipTransport GetSipTransport();
    void SetSipTransport(ESipTransport eTransport);
    void GetLocalSipPortRange(uint16_t* puStart, uint16_t* puEnd);
    void SetLocalSipPortRangeStart(uint16_t uPort);
    void SetLocalSipPortRangeEnd(uint16_t uPort);
    void GetRtpPorts(uint16_t* puFirst, uint16_t* puLast);
    void SetRtpPorts(uint16_t uFirst, uint16_t uLast);
    ESrtpMode GetSrtpMode();
    void SetSrtpMode(ESrtpMode eMode);
    // A PEM file in the settings folder whose certificate TLS connections trust; empty for none.
    CString GetTlsCertificateLabel();
    void SetTlsCertificateLabel(const char* pszLabel);
    bool IsSipSchemeForced();
    void ForceSipScheme(bool bForce);
    bool IsTransportTcpAddedToContact();
    void AddTransportTcpToContact(bool bAdd);
    bool IsMwiEnabled();
    void EnableMwi(bool bEnable);
    EEventTransport GetDtmfTransportMethod();
    void SetDtmfTransportMethod(EEventTransport eMethod);
    uint32_t GetDtmfNtePayloadNumber();
    void SetDtmfNtePayloadNumber(uint32_t uPayload);
    void GetCodecs(ECodecGroup eGroup, CVector<SCodecDescriptor>& rEnabled, CVector<SCodecDescriptor>& rDisabled);
    void SetCodecs(ECodecGroup eGroup, const CVector<SCodecDescriptor>& rList);
    // The same, the switched-off codecs kept in the order of rDisabled (first read back first).
    void SetCodecs(ECodecGroup eGroup, const CVector<SCodecDescriptor>& rList,
                   const CVector<SCodecDescriptor>& rDisabled);
    bool IsCodecEnabled(ECodec eCodec);
    // Whether a call of the account has an audio format to offer or accept: a codec of the Wi-Fi
    // list (the one a computer's network takes) on, other than iLBC, which no coder here speaks.
    bool OffersAnAudioFormat();
    bool IsG729CodecVadEnabled();
    void EnableG729CodecVad(bool bEnable);
    EIlbcMode GetIlbcPreferredMode();
    void SetIlbcPreferredMode(EIlbcMode eMode);
    bool IsWiFiKeepAliveEnabled();
    void EnableWiFiKeepAlive(bool bEnable);
    bool Is3GKeepAliveEnabled();
    void Enable3GKeepAlive(bool bEnable);
    uint16_t GetUdpWiFiKeepAliveIntervalS();
    void SetUdpWiFiKeepAliveInterval(uint32_t uSeconds);
    uint16_t GetTcpTlsWiFiKeepAliveIntervalS();
    void SetTcpTlsWiFiKeepAliveInterval(uint32_t uSeconds);
    uint16_t GetUdp3GKeepAliveIntervalS();
    void SetUdp3GKeepAliveInterval(uint32_t uSeconds);
    uint16_t GetTcpTls3GKeepAliveIntervalS();
    void SetTcpTls3GKeepAliveInterval(uint32_t uSeconds);
    bool IsTcpBatteryOptimizationEnabled();
    void EnableTcpBatteryOptimization(bool bEnable);
    bool IsSendrecvOnLocalResumeForced();
    void ForceSendrecvOnLocalResume(bool bForce);
    CString GetDialPrefixToRemove();
    void SetDialPrefixToRemove(const char* pszText);
    CString GetDialPrefixToPrepend();
    void SetDialPrefixToPrepend(const char* pszText);
    CString GetDialPlusAs();
    void SetDialPlusAs(const char* pszText);
    CString GetVoicemailNumber();
    void SetVoicemailNumber(const char* pszText);

    // Reads every value as the settings screens do, so that the element holds what reading alone
    // writes into it (the defaults of empty values, the elements a read creates).
    void ReadEveryValue();

    static const uint32_t g_auWIFI_CODEC_DEFAULT_PRIORITY[eCODEC_COUNT];
    static const uint32_t g_auGPRS_CODEC_DEFAULT_PRIORITY[eCODEC_COUNT];

private:
    friend class CZezuzSettings;

    CXmlElement* Child(const char* pszName1, const char* pszName2 = nullptr, const char* pszName3 = nullptr);
    CString GetText(const char* pszName1, const char* pszName2 = nullptr);
    void SetTextValue(uint32_t uMask, const char* pszText, const char* pszName1, const char* pszName2 = nullptr);
    bool GetBool(bool bDefault, void (CZezuzAccountSettings::*pfnSetter)(bool), const char* pszName1,
                 const char* pszName2 = nullptr);
    void SetBool(uint32_t uMask, bool bValue, const char* pszName1, const char* pszName2 = nullptr);
    uint32_t GetUint(uint32_t uDefault, void (CZezuzAccountSettings::*pfnSetter)(uint32_t), const char* pszName1,
                     const char* pszName2 = nullptr);
    void SetUintValue(uint32_t uMask, uint32_t uValue, const char* pszName1, const char* pszName2 = nullptr);
    void SetIntValue(uint32_t uMask, int32_t nValue, const char* pszName1, const char* pszName2 = nullptr);
    void SetRegistrarPort32(uint32_t uPort) { SetRegistrarPort(static_cast<uint16_t>(uPort)); }
    void SetProxyPort32(uint32_t uPort) { SetProxyPort(static_cast<uint16_t>(uPort)); }
    void SetSipTransport32(uint32_t uValue) { SetSipTransport(static_cast<ESipTransport>(uValue)); }
    void SetIlbcMode32(uint32_t uValue) { SetIlbcPreferredMode(static_cast<EIlbcMode>(uValue)); }
    static void RankCodecs(const CVector<SCodecDescriptor>& rList, bool bEnabled,
                           SCodecDescriptor (&rastCodecs)[eCODEC_COUNT]);
    void WriteCodecs(uint32_t uGroup, const SCodecDescriptor (&rastCodecs)[eCODEC_COUNT]);

    CZezuzSettings* m_pOwner;
    CMutex& m_rMutex;
    CXmlElement* m_pElement;
    uint32_t m_uChangeMask;
    std::atomic<unsigned> m_uRefs;
    // The copy of the element once the store has dropped it; null while the view is live.
    CSharedPtr<IXmlDocument> m_spPrivateCopy;
};
