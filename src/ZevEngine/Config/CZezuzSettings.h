// The engine's settings store: the settings document "ZurezadeSettings.xml" and the trace
// settings document "TraceSettings.xml", kept as XML trees in memory and on disk, with the
// account views over the settings document. Every value lives in the tree; getters hand out
// copies taken under the store's recursive mutex.
//
// Secrets ("Password", "SrtpPsk") are plain text in memory and AES-256-GCM on disk under the
// per-install key "ZurezadeSettings.key"; older files with the built-in-key form or plain
// values are read and rewritten at once.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Kernel/CMutex.h"

class CXmlElement;
class IXmlDocument;
class CZezuzAccountSettings;

class CZezuzSettings
{
public:
    enum EBlacklistState : int32_t
    {
        eNOT_LISTED = 0,
        eBLACKLISTED = 1,
        eGREYLISTED = 2
    };
    typedef int32_t EStartupScreen;
    typedef int32_t ENetworkPreference;
    typedef int32_t EGprsConnectionPreference;
    typedef int32_t ENoiseSuppressionMode;

    struct SAccessPoint
    {
        uint32_t uId;
        CString strName;
        EBlacklistState eBlacklistState;
        int32_t nType;
        int32_t nState;
        int32_t nValidation;
        CXmlElement* pElement;
    };

    struct STraceNodeSetting
    {
        CString strPath;
        bool bEnabled;
        bool bApplyRecursively;
    };

    static const char* const ms_pszKEY_FILE_NAME;  // "ZurezadeSettings.key"
    // A longer settings or trace settings document is taken as damaged, unread.
    static const unsigned uMAX_DOCUMENT_SIZE = 4 * 1024 * 1024;

    CZezuzSettings();
    virtual ~CZezuzSettings();
    CZezuzSettings(const CZezuzSettings&) = delete;
    CZezuzSettings& operator=(const CZezuzSettings&) = delete;

    // ---- Life cycle and files ----
    // resS_OK, resSW_WARNING when a file was unusable and replaced (backup or defaults), or a
    // failure when the folder or a file cannot be read; the files are then left alone.
    QvResult InitializeSettings(const CString& rDirectory, const CString& rSettingsPath,
                                const CString& rTraceSettingsPath, const CString& rFourth, const CString& rFifth,
                                bool bFlag);
    QvResult LoadSettings(bool bFlag);
    QvResult LoadZurezadeSettings(bool bFlag);
    QvResult LoadTracesSettings();
    QvResult SaveZurezadeSettings();
    QvResult SaveTracesSettings();
    QvResult SaveSettings();
    void FinalizeSettings() {}

    void CreateDefaultZurezadeSettingsXmlDocument();
    void CreateDefaultTracesSettingsXmlDocument();

    // Serialized form of each document as it would be written (secrets enciphered).
    QvResult SerializeZurezadeSettings(CBlob& rOut);

    CMutex& GetMutex() { return m_mutex; }

    // ---- Accounts ----
    void GetAccountsList(CVector<CZezuzAccountSettings*>& rActive, CVector<CZezuzAccountSettings*>& rOthers);
    // The active account, borrowed: only for the interface's thread, the one that replaces and
    // removes accounts.
    CZezuzAccountSettings* GetActiveAccount();
    // The active account with a reference of the caller's own, for the engine's threads: the
    // interface may replace or remove it meanwhile and the holder still reads its values.
    CSharedPtr<CZezuzAccountSettings> HoldActiveAccount();
    void UpdateActiveAccount();
    CZezuzAccountSettings* AddTempAccount(CZezuzAccountSettings* pModel);
    // Leaves in the copy of pReal only the values the user changed: what reading alone wrote
    // (defaults filled in, elements created) goes back to how pReal has it. False when nothing
    // is left changed.
    bool KeepOnlyEdits(CZezuzAccountSettings* pTemp, CZezuzAccountSettings* pReal);
    void CommitTempAccount(CZezuzAccountSettings* pTemp);
    void RemoveTempAccount(CZezuzAccountSettings* pTemp);
    CZezuzAccountSettings* AddAndCommitAccount();
    void RemoveAccount(CZezuzAccountSettings* pAccount);
    static void ReleaseAccounts(CVector<CZezuzAccountSettings*>& rAccounts);

    // ---- Access points and tab bar ----
    void GetAccessPoints(CVector<SAccessPoint>& rOut);
    void SetAccessPointBlacklistState(uint32_t uId, EBlacklistState eState, bool bSave);
    void GetTabBarItems(CVector<int>& rOut);
    void SetTabBarItems(const CVector<int>& rItems);

    // ---- Application, audio and network values ----
    void EnableServerUnreachableWarning(bool bEnable);
    bool IsServerUnreachableWarningEnabled();
    void SetBackgroundAllowed(bool bAllowed);
    bool GetBackgroundAllowed();
    void SetStartupScreen(EStartupScreen eScreen);
    EStartupScreen GetStartupScreen();
    void EnableCallWaiting(bool bEnable);
    bool IsCallWaitingEnabled();
    // Seconds an incoming call rings before it is refused as unanswered; 0 rings until the
    // caller gives up. A missing or unreadable value reads as the default.
    static constexpr uint32_t ms_uDEFAULT_NO_ANSWER_LIMIT_S = 120;
    void SetNoAnswerLimitS(uint32_t uSeconds);
    uint32_t GetNoAnswerLimitS();
    void SetGprsConnectionPreference(EGprsConnectionPreference ePreference);
    EGprsConnectionPreference GetGprsConnectionPreference();
    void SetNetworkPreference(ENetworkPreference ePreference);
    ENetworkPreference GetNetworkPreference();
    void SetGreyListingMinDurationS(uint32_t uSeconds);
    uint32_t GetGreyListingMinDurationS();
    void SetGreyListingMaxDurationS(uint32_t uSeconds);
    uint32_t GetGreyListingMaxDurationS();
    void SetNoiseSuppressionMode(ENoiseSuppressionMode eMode);
    ENoiseSuppressionMode GetNoiseSuppressionMode();
    void EnableAutomaticMicGainControl(bool bEnable);
    bool IsAutomaticMicGainControlEnabled();
    void EnableEchoCancellation(bool bEnable);
    bool IsEchoCancellationEnabled();
    // The provisioning server and the credential that answers its challenge. A missing or empty
    // host reads as the default; the credential is only what the settings hold, empty unless
    // configured (no secret is built into the program). The password is kept like the account
    // passwords.
    static const char* const ms_pszDEFAULT_PROVISIONING_HOST;
    void SetProvisioningHost(const CString& rHost);
    CString GetProvisioningHost();
    void SetProvisioningUser(const CString& rUser);
    CString GetProvisioningUser();
    void SetProvisioningPassword(const CString& rPassword);
    CString GetProvisioningPassword();
    void SetExtraAccountOptionsVisible(bool bVisible) { m_bExtraAccountOptionsVisible = bVisible; }
    bool GetExtraAccountOptionsVisible() const { return m_bExtraAccountOptionsVisible; }

    // ---- Trace settings ----
    bool IsTraceNodeDefined(const CString& rPath, CXmlElement** ppPathElement);
    QvResult AddTraceNode(const CString& rPath, bool bEnabled);
    void GetTraceNodes(CVector<STraceNodeSetting>& rOut);
    [[nodiscard]] QvResult SetTraceNodeState(const CString& rPath, bool bEnabled);
    void SetMaxTraceFileSize(uint32_t uBytes);
    uint32_t GetMaxTraceFileSize();
    CString GetTraceSyslogIpAddress();

    // ---- Shared by the account views ----
    // Copy of an element's text ("" for none).
    static CString TextOf(const CXmlElement* pElement);
    static void SetText(CXmlElement* pElement, const char* pszText);
    static void SetUint(CXmlElement* pElement, uint32_t uValue);
    static void SetInt(CXmlElement* pElement, int32_t nValue);
    static bool ReadBool(const CXmlElement* pElement);
    static uint32_t ReadUint(const CXmlElement* pElement);
    static int32_t ReadInt(const CXmlElement* pElement);
    static bool IsEmpty(const CXmlElement* pElement);
    // A fresh random pre-shared SRTP key as 64 hex digits.
    static CString NewSrtpPsk();

private:
    friend class CZezuzAccountSettings;

    struct SKeptValue
    {
        CXmlElement* pElement;
        CString strCipher;
    };

    QvResult LoadDocument(const CString& rPath, bool bSettings, IXmlDocument** ppDocument);
    QvResult ParseDocument(const CBlob& rData, IXmlDocument** ppDocument);
    QvResult SaveDocument(const CString& rPath, IXmlDocument* pDocument);
    QvResult SerializeCopy(IXmlDocument* pDocument, CBlob& rOut);
    QvResult CopyChildren(const CXmlElement& rSource, CXmlElement& rTarget, unsigned uDepth);
    void DecipherNodes(CXmlElement* pElement, unsigned uDepth);
    QvResult LoadInstallKey(bool bCreate);
    CString KeptCipherOf(const CXmlElement* pElement) const;
    void ForgetKeptUnder(const CXmlElement* pElement);
    // The account views alive, so that the ones standing on a tree about to be deleted can take
    // a copy of their element first (under the mutex).
    void AddView(CZezuzAccountSettings* pView);
    void RemoveView(CZezuzAccountSettings* pView);
    void KeepViewsUnder(const CXmlElement* pElement);
    void KeepViewsOf(IXmlDocument* pDocument);
    static bool IsSecretName(const char* pszName);
    // The first name or value of the tree too long for a CString, or null.
    static const char* FindOversizedText(const CXmlElement* pRoot);
    CXmlElement* Path(const char* pszName1, ...);
    CXmlElement* FirstTraceNode(bool bCreate);

    CString m_strDirectory;
    CString m_strSettingsPath;
    CString m_strTraceSettingsPath;
    CString m_strKeyPath;
    CMutex m_mutex;
    IXmlDocument* m_pSettings;
    IXmlDocument* m_pTraceSettings;
    IXmlDocument* m_pTempAccounts;
    CSharedPtr<CZezuzAccountSettings> m_spActiveAccount;
    bool m_bExtraAccountOptionsVisible;

    CBlob m_installKey;
    bool m_bKeyLoaded;
    // Load-time findings, reported by the load that made them.
    bool m_bNeedsRewrite;
    bool m_bUnauthenticated;
    CVector<SKeptValue> m_vecKept;
    CVector<CZezuzAccountSettings*> m_vecViews;
    // The text of the last save, kept so that the next one reuses its storage instead of growing
    // a new one (and returning it to the system) on every tap.
    CBlob m_saveBuffer;
};
