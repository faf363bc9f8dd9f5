// The information object of a reported request; works alone or aggregated. Its components
// answer, the one added last first, what it does not answer itself.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"

// Owns the identities, the caller preferences and the references to its components. The pointers
// it lends out stay valid until the matching setter or UninitializeInstance runs.
class CSceGenericEventInfo : public CEComDelegatingUnknown, public ISceGenericEventInfo
{
public:
    explicit CSceGenericEventInfo(IEComUnknown* pOuter);
    ~CSceGenericEventInfo() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCSceGenericEventInfo();
    static void FinalizeCSceGenericEventInfo();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // A component added later is asked before the earlier ones, so the order of calls matters when
    // two offer the same interface.
    void AddComponent(const SEComGuid* pClsid) override;
    void SetNetworkAssertedIdentity(CNameAddr* pNaiSip, CNameAddr* pNaiTel) override;
    // Both results may be null, and the caller must not delete them.
    void GetNetworkAssertedIdentity(const CNameAddr*& rpNaiSip, const CNameAddr*& rpNaiTel) override;
    void SetCallerPreferences(CSceCallerPreferences* pCallerPrefs) override;
    void GetCallerPreferences(const CSceCallerPreferences*& rpCallerPrefs) override;

private:
    CNameAddr* m_pNaiSip;
    CNameAddr* m_pNaiTel;
    CSceCallerPreferences* m_pCallerPrefs;
    // Null until the first AddComponent; an object without components needs no list.
    CVector<CSharedPtr<IEComUnknown>>* m_pvecComponents;
};
