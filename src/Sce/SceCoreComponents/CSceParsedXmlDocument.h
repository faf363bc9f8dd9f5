// One received XML document parsed into the framework's document model for the time of a
// scope: the document and its allocator are released with this object.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CSubAllocator.h"

class CXmlElement;
class IXmlDocument;

class CSceParsedXmlDocument
{
public:
    CSceParsedXmlDocument();
    ~CSceParsedXmlDocument();
    CSceParsedXmlDocument(const CSceParsedXmlDocument&) = delete;
    CSceParsedXmlDocument& operator=(const CSceParsedXmlDocument&) = delete;

    // False when no document could be created.
    bool IsCreated() const { return m_spDocument.Get() != nullptr; }
    // The parser's failure code for malformed XML; call once.
    QvResult Parse(const unsigned char* puData, unsigned int uSize);
    // Null before a successful parse or for a document without root.
    CXmlElement* GetRootElement();

    // Element helpers shared by the body parsers (names and namespace URIs compared exactly).
    static bool IsElement(const CXmlElement* pElement, const char* pszNamespaceUri, const char* pszName);
    // The first child with that namespace and name, then its following siblings that match.
    static CXmlElement* FirstChild(const CXmlElement* pParent, const char* pszNamespaceUri, const char* pszName);
    static CXmlElement* NextSibling(const CXmlElement* pElement, const char* pszNamespaceUri, const char* pszName);
    // The value of an unqualified attribute, or null.
    static const char* GetAttribute(const CXmlElement* pElement, const char* pszName);

private:
    CSubAllocator m_allocator;
    CSharedPtr<IXmlDocument> m_spDocument;
    bool m_bParsed;
};
