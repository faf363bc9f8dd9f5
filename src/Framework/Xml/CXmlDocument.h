// The XML document component (CLSID_CXmlDocument): owns the root element and the tree below it,
// the memory the tree lives in, the dictionary, the case setting and the observers; builds the
// tree from text through the parser component and writes it through the writer component.
#pragma once

#include "Framework/ECom/CEComUnknown.h"
#include "Framework/Xml/IXmlDocument.h"
#include "Framework/Xml/IXmlParserMgr.h"

class CBlob;

class CXmlDocument : public CEComUnknown, public IXmlDocument, public IXmlParserMgr
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    // Ignores the outer object; resFE_INVALID_ARGUMENT for a null out.
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IXmlDocument
    QvResult SetAllocator(IAllocator* pAllocator) override;
    void SetPatchManager(IXmlPatchMgr* pManager) override { m_pPatchMgr = pManager; }
    IXmlPatchMgr* GetPatchManager() const override { return m_pPatchMgr; }
    void SetDocumentManager(IXmlDocumentMgr* pManager) override { m_pDocumentMgr = pManager; }
    IXmlDocumentMgr* GetDocumentManager() const override { return m_pDocumentMgr; }
    void SetOpaque(void* opq) override { m_opq = opq; }
    void* GetOpaque() const override { return m_opq; }
    CXmlElement* CreateRootElement(const char* pszNamespaceUri, const char* pszPrefix, const char* pszName) override;
    CXmlElement* GetRootElement() override { return m_pRootElement; }
    const CXmlElement* GetRootElement() const override { return m_pRootElement; }
    void DeleteRootElement() override;
    QvResult Parse(const unsigned char* puData, unsigned int uSize) override;
    QvResult Serialize(CBlob& rBlob) override;
    QvResult SetDictionary(const CVector<const char*>* pvecDictionary) override;
    const CVector<const char*>* GetDictionary() const override { return m_pvecDictionary; }
    void SetCaseSensitive(bool bCaseSensitive) override { m_bCaseSensitive = bCaseSensitive; }
    bool IsCaseSensitive() const override { return m_bCaseSensitive; }
    unsigned char* AllocateMemory(unsigned int uSize) override;
    void ReleaseMemory(unsigned char* puMemory) override;
    void AllocateString(char*& rpszOut, const char* pszText) override;
    void ReleaseString(char* pszText) override;

    // IXmlParserMgr, used only by the parser that Parse creates.
    void EvStartElement(const char* pszNamespaceUri, const char* pszName, const char** ppszAttributes,
                        const char** ppszNamespaceDeclarations) override;
    void EvEndElement(const char* pszNamespaceUri, const char* pszName) override;
    void EvCharacterData(const char* pszText, unsigned int uLength) override;

    static QvResult InitializeCXmlDocument();
    static QvResult FinalizeCXmlDocument();

private:
    CXmlDocument();
    ~CXmlDocument() override;

    CXmlElement* CreateParsedElement(const char* pszNamespaceUri, const char* pszPrefix, const char* pszName,
                                     bool bDeclaresOwnNamespace);

    IAllocator* m_pAllocator;
    CXmlElement* m_pRootElement;
    const CVector<const char*>* m_pvecDictionary;
    // Text collected since the last element start or end, only while a parse runs. A blob rather
    // than a string: element text is not limited in length.
    CBlob* m_pCharacterData;
    CXmlElement* m_pWorkingElement;
    void* m_opq;
    IXmlPatchMgr* m_pPatchMgr;
    IXmlDocumentMgr* m_pDocumentMgr;
    bool m_bCaseSensitive;
    // The last child that ended inside the working element: new siblings link after it at once.
    CXmlElement* m_pLastChild;
    // An element could not be built: the rest of the document is ignored and the parse fails.
    bool m_bParseFailed;
};

QvResult InitializeCXmlDocument();
QvResult FinalizeCXmlDocument();
