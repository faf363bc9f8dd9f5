// A user configuration's part holding credentials and pending challenges: a challenge is answered
// from stored credentials, else kept and reported to the manager once per realm.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/IPrivateSceAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"

// Owns its credentials and queued challenges through raw pointers, so each entry has to be deleted
// along with its slot, while the manager and the challenge sources are only borrowed. Realms and
// services are matched without regard to case.
class CSceUserAuthentication : public CEComDelegatingUnknown,
                               public ISceUserAuthentication,
                               public IPrivateSceAuthentication
{
public:
    // Looked up by realm and service, where the service "ALL" stands for any service. The user
    // name and password are what gets replaced when the entry is updated.
    struct SCredential
    {
        CString m_strRealm;
        CString m_strUserName;
        CString m_strPassword;
        CString m_strService;
    };
    struct SChallenge
    {
        CString m_strRealm;
        CString m_strService;
        // Borrowed, and called when the challenge is answered or cancelled, so it has to stay
        // alive until then.
        IPrivateSceChallengeSource* m_pSource;
        // Handed back unchanged to the source, which alone gives it meaning; it is not read or
        // freed here.
        void* m_pOpaque;
    };

    explicit CSceUserAuthentication(IEComUnknown* pOuter);
    ~CSceUserAuthentication() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceUserAuthentication();
    static void FinalizeCSceUserAuthentication();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    [[nodiscard]] QvResult SetManager(ISceUserAuthenticationMgr* pMgr) override;
    void AddCredentials(const CString& rstrRealm, const CString& rstrUserName, const CString& rstrPassword,
                        const CString& rstrService) override;
    void ResetCredentials() override;
    void CancelAuthentication(const CString& rstrRealm, const CString& rstrService) override;
    void AddAllowedRealm(const CString& rstrRealm) override;

    void EvCredentialsRequired(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                               const CString& rstrRealm, void* pOpaque) override;
    void EvInvalidCredentials(IPrivateSceChallengeSource* pSource, const CString& rstrService, const CString& rstrRealm,
                              void* pOpaque) override;

private:
    // The result is an index or -1, and it holds only until the credential list changes.
    int FindCredential(const CString& rstrRealm, const CString& rstrService) const;
    void DeleteCredential(unsigned uIndex);
    bool IsAllowedRealm(const CString& rstrRealm);

    ISceUserAuthenticationMgr* m_pMgr;
    CVector<SCredential*> m_vecpCredentials;
    CVector<SChallenge*> m_vecpChallenges;
    // Holds only the realms added explicitly. The domain of the account's address is read afresh
    // at each check.
    CVector<CString> m_vecstrAllowedRealms;
};
