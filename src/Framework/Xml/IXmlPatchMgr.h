// Observer of every element-level change of an XML document (set with
// IXmlDocument::SetPatchManager). The document holds no reference on it.
#pragma once

#include <stdint.h>

class IXmlDocument;
class CXmlElement;
struct SNamespace;

class IXmlPatchMgr
{
public:
    virtual void EvElementCreated(IXmlDocument* pDocument, CXmlElement* pElement) = 0;
    // The element is already unlinked but still intact; uIndex is the position it had among the
    // parent's children.
    virtual void EvElementDeleted(IXmlDocument* pDocument, CXmlElement* pElement, CXmlElement* pParent,
                                  uint32_t uIndex) = 0;
    // Never called by the document model.
    virtual void EvReserved3(IXmlDocument* /*pDocument*/, CXmlElement* /*pElement*/) {}
    // The element's name or namespace changed.
    virtual void EvElementRenamed(IXmlDocument* pDocument, CXmlElement* pElement) = 0;
    virtual void EvValueChanged(IXmlDocument* pDocument, CXmlElement* pElement) = 0;
    virtual void EvAttributeAppended(IXmlDocument* pDocument, CXmlElement* pElement, const SNamespace* pNamespace,
                                     const char* pszName, const char* pszValue) = 0;
    // Never called by the document model.
    virtual void EvReserved7(IXmlDocument* /*pDocument*/, CXmlElement* /*pElement*/) {}
    virtual void EvAttributeUpdated(IXmlDocument* pDocument, CXmlElement* pElement, const SNamespace* pNamespace,
                                    const char* pszName, const char* pszValue) = 0;
    virtual void EvNamespaceDeclared(IXmlDocument* pDocument, CXmlElement* pElement, const SNamespace* pNamespace) = 0;

protected:
    virtual ~IXmlPatchMgr() {}
};
