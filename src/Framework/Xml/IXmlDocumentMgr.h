// Observer told after each notified change of an XML document and after each successful parse.
#pragma once

class IXmlDocument;

class IXmlDocumentMgr
{
public:
    virtual void EvDocumentChanged(IXmlDocument* pDocument) = 0;

protected:
    virtual ~IXmlDocumentMgr() {}
};
