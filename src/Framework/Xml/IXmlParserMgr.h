// Event sink of an XML parser: elements and text in document order. All strings are valid only
// during the call.
#pragma once

class IXmlParserMgr
{
public:
    // pszNamespaceUri is null for an element without namespace. ppszAttributes is null when the
    // element has none, else triples (namespace URI or null, local name, value) ended by a triple
    // of nulls. ppszNamespaceDeclarations is null when the start tag declares none, else pairs
    // (prefix or null, URI) ended by a pair of nulls; an undeclared default namespace (xmlns="")
    // arrives as the pair (null, "").
    virtual void EvStartElement(const char* pszNamespaceUri, const char* pszName, const char** ppszAttributes,
                                const char** ppszNamespaceDeclarations) = 0;
    virtual void EvEndElement(const char* pszNamespaceUri, const char* pszName) = 0;
    // A piece of text, not NUL-terminated; the text of one element may come in several pieces.
    virtual void EvCharacterData(const char* pszText, unsigned int uLength) = 0;

protected:
    virtual ~IXmlParserMgr() {}
};
