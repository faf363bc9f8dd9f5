// Reads a registration-information document (RFC 3680, with the GRUU elements of RFC 5628),
// the body of a "reg" event notification, into registrations and their contacts. The document
// goes through the framework's streaming XML parser, whose callback object this class is.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Xml/IXmlParserMgr.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CNameAddr.h"

class IUri;
class IXmlParser;

class CReginfo : public IXmlParserMgr
{
public:
    static constexpr unsigned int uABSENT = 0xFFFFFFFFu;

    struct SContact
    {
        SContact();
        ~SContact();
        SContact(const SContact&) = delete;
        SContact& operator=(const SContact&) = delete;
        // State, event and id present, "shortened" with expires, "probation" with retry-after,
        // and an address with a URI.
        bool IsValid() const;

        CString m_strState;
        CString m_strEvent;
        unsigned int m_uDurationRegistered;  // uABSENT when absent, as the three below
        unsigned int m_uExpires;
        unsigned int m_uRetryAfter;
        CString m_strId;
        CString m_strQ;
        CString m_strCallId;
        unsigned int m_uCSeq;
        CNameAddr m_address;
        CString m_strInstance;
        IUri* m_pTempGruu;
        IUri* m_pPubGruu;
        CGenParamList m_unknownParams;
    };

    struct SRegistration
    {
        SRegistration();
        ~SRegistration();
        SRegistration(const SRegistration&) = delete;
        SRegistration& operator=(const SRegistration&) = delete;
        // Aor, id and state present, at least one contact, every contact valid.
        bool IsValid() const;

        IUri* m_pAor;
        CString m_strId;
        CString m_strState;
        CVector<SContact*> m_vecpContacts;
    };

    CReginfo();
    CReginfo(const CReginfo&) = delete;
    CReginfo& operator=(const CReginfo&) = delete;
    ~CReginfo() override;

    // resFE_INVALID_ARGUMENT without data; the XML parser's failure unchanged; resFE_FAIL for a
    // well-formed document that is not a valid registration-information document.
    QvResult Parse(unsigned int uSize, const unsigned char* puData);
    void Reset();

    unsigned int GetVersion() const { return m_uVersion; }
    // "full" or "partial", as written.
    const CString& GetState() const { return m_strState; }
    unsigned int GetNbRegistrations() const { return m_vecpRegistrations.GetSize(); }
    SRegistration* GetRegistration(unsigned int uIndex) const;
    // While inside a "registration" (a "contact") element, else null.
    SRegistration* GetCurrentRegistration() const;
    SContact* GetCurrentContact() const;

    void EvStartElement(const char* pszNamespaceUri, const char* pszName, const char** ppszAttributes,
                        const char** ppszNamespaceDeclarations) override;
    void EvEndElement(const char* pszNamespaceUri, const char* pszName) override;
    void EvCharacterData(const char* pszText, unsigned int uLength) override;

private:
    enum EElement
    {
        eOTHER = 0,
        eREGINFO = 0x002,
        eREGISTRATION = 0x004,
        eCONTACT = 0x008,
        eURI = 0x010,
        eUNKNOWN_PARAM = 0x020,
        ePUB_GRUU = 0x080,
        eTEMP_GRUU = 0x100
    };

    static EElement IdentifyElement(const char* pszNamespaceUri, const char* pszName);
    void ParseReginfoElement(const char** ppszAttributes);
    void ParseRegistrationElement(const char** ppszAttributes);
    void ParseContactElement(const char** ppszAttributes);
    void ParseUnknownParamElement(const char** ppszAttributes);
    void ParseGruuElement(EElement eElement, const char** ppszAttributes);
    void EndTextElement(EElement eElement);
    bool IsDirectlyInside(uint16_t uParentFlags) const;
    void SetError() { m_uFlags |= uFLAG_ERROR; }
    void DeleteRegistrations();

    static constexpr uint16_t uFLAG_ERROR = 0x001;
    static constexpr uint16_t uFLAG_INSTANCE = 0x040;

    unsigned int m_uVersion;
    CString m_strState;
    CVector<SRegistration*> m_vecpRegistrations;
    uint16_t m_uFlags;
    CSharedPtr<IXmlParser> m_spXmlParser;
    // The text of the open text element, gathered from its pieces.
    CString m_strText;
};
