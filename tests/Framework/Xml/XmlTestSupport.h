// Shared by the XML tests: the framework modules they need, started once per program, a recorder
// of trace lines, a document holder, a canonical text of element trees and a call of xmllint.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlGenericWriter.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Framework/Xml/IXmlDocument.h"
#include "Framework/Xml/IXmlDocumentMgr.h"
#include "Framework/Xml/IXmlPatchMgr.h"
#include "Framework/Xml/XmlTrace.h"
#include "support/TraceLines.h"

namespace xml_test
{
using test_support::CTraceLines;

// Starts the modules the XML classes rely on, in start-up order, with every trace node on so that
// each trace format is exercised.
class CXmlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeResult();
        InitializeQvTrace();
        QvTraceSetNewOutputHandler(&CTraceLines::Handler);
        QvTraceRegisterNode(&g_stTraceRoot, &g_stAssert, "Assert");
        QvTraceRegisterNode(&g_stTraceRoot, &g_stFramework, "Framework");
        QvTraceRegisterNode(&g_stFramework, &g_stFrameworkECom, "ECom");
        QvTraceRegisterNode(&g_stFramework, &g_stFrameworkXml, "Xml");
        QvTraceRegisterNode(&g_stFrameworkXml, &g_stFrameworkXmlParserExpat, "ParserExpat");
        QvTraceRegisterNode(&g_stFrameworkXmlParserExpat, &g_stFrameworkXmlParserExpatEcom, "Ecom");
        QvTraceRegisterNode(&g_stFrameworkXml, &g_stFrameworkXmlGenericWriter, "GenericWriter");
        QvTraceRegisterNode(&g_stFrameworkXmlGenericWriter, &g_stFrameworkXmlGenericWriterEcom, "Ecom");
        QvTraceRegisterNode(&g_stFrameworkXml, &g_stFrameworkXmlDocument, "Document");
        QvTraceRegisterNode(&g_stFrameworkXmlDocument, &g_stFrameworkXmlDocumentEcom, "Ecom");
        QvTraceRegisterNode(&g_stFrameworkXml, &g_stFrameworkXmlElement, "Element");
        QvTraceEnableNode("/", true);
        ASSERT_EQ(resS_OK, InitializeCString());
        ASSERT_EQ(resS_OK, InitializeECom());
        ASSERT_EQ(resS_OK, InitializeCXmlParserExpat());
        ASSERT_EQ(resS_OK, InitializeCXmlGenericWriter());
        ASSERT_EQ(resS_OK, InitializeCXmlDocument());
        ASSERT_EQ(resS_OK, InitializeCXmlElement());
    }

    void TearDown() override
    {
        FinalizeCXmlElement();
        FinalizeCXmlDocument();
        FinalizeCXmlGenericWriter();
        FinalizeCXmlParserExpat();
        FinalizeECom();
        FinalizeCString();
        QvTraceSetNewOutputHandler(nullptr);
        FinalizeQvTrace();
        FinalizeQvAssert();
    }
};

// One reference on a component interface, released at the end of the scope.
template <class I>
class CHeld
{
public:
    CHeld() : m_p(nullptr) {}
    explicit CHeld(I* p) : m_p(p) {}
    ~CHeld() { Reset(); }
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;

    void Reset()
    {
        if (m_p != nullptr)
        {
            m_p->ReleaseIfRef();
            m_p = nullptr;
        }
    }
    I* operator->() const { return m_p; }
    I& operator*() const { return *m_p; }
    I* Get() const { return m_p; }
    void** Out()
    {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }

private:
    I* m_p;
};

inline QvResult NewDocument(CHeld<IXmlDocument>& rDocument)
{
    return CreateEComInstance(&CLSID_CXmlDocument, nullptr, &IID_IXmlDocument, rDocument.Out());
}

inline QvResult ParseText(IXmlDocument& rDocument, const std::string& strText)
{
    return rDocument.Parse(reinterpret_cast<const unsigned char*>(strText.data()),
                           static_cast<unsigned>(strText.size()));
}

inline std::string BlobText(const CBlob& rBlob)
{
    if (rBlob.GetData() == nullptr)
    {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize());
}

// The document's text, or "<failed>" when serializing fails.
inline std::string SerializeText(IXmlDocument& rDocument)
{
    CBlob blob;
    if (QV_FAILED(rDocument.Serialize(blob)))
    {
        return "<failed>";
    }
    return BlobText(blob);
}

inline std::string NullText(const char* psz)
{
    return psz != nullptr ? std::string("'") + psz + "'" : std::string("null");
}

// A text of the tree that two readings of one document share: expanded names, attributes in
// order, the value or the children; prefixes are left out (they may differ and mean the same).
inline std::string TreeText(const CXmlElement* pElement)
{
    if (pElement == nullptr)
    {
        return "<none>";
    }
    std::string strText = "{";
    if (pElement->GetNamespace() != nullptr)
    {
        strText += pElement->GetNamespace()->pszUri;
    }
    strText += "}";
    strText += pElement->GetName();
    for (const SAttribute* pstAttribute = pElement->GetAttributes(); pstAttribute != nullptr;
         pstAttribute = pstAttribute->pstNext)
    {
        strText += " {";
        if (pstAttribute->pstNamespace != nullptr)
        {
            strText += pstAttribute->pstNamespace->pszUri;
        }
        strText += "}";
        strText += pstAttribute->pszName;
        strText += "=\"";
        strText += pstAttribute->pszValue;
        strText += "\"";
    }
    if (pElement->GetValue() != nullptr)
    {
        strText += " = \"";
        strText += pElement->GetValue();
        strText += "\"";
    }
    const unsigned uCount = pElement->GetNumChildElement();
    if (uCount != 0)
    {
        strText += " (";
        for (CXmlElement* pChild = pElement->GetChildElement(0); pChild != nullptr; pChild = pChild->GetNextSibling())
        {
            strText += TreeText(pChild);
            strText += pChild->GetNextSibling() != nullptr ? " " : "";
        }
        strText += ")";
    }
    return strText;
}

// Records every observer call as one line naming the call and the element's name.
class CChangeLog : public IXmlPatchMgr, public IXmlDocumentMgr
{
public:
    void EvElementCreated(IXmlDocument* /*pDocument*/, CXmlElement* pElement) override
    {
        Add("created " + Name(pElement));
    }
    void EvElementDeleted(IXmlDocument* /*pDocument*/, CXmlElement* pElement, CXmlElement* pParent,
                          uint32_t uIndex) override
    {
        Add("deleted " + Name(pElement) + " from " + Name(pParent) + " at " + std::to_string(uIndex));
    }
    void EvReserved3(IXmlDocument* /*pDocument*/, CXmlElement* /*pElement*/) override { Add("reserved3"); }
    void EvElementRenamed(IXmlDocument* /*pDocument*/, CXmlElement* pElement) override
    {
        Add("renamed " + Name(pElement));
    }
    void EvValueChanged(IXmlDocument* /*pDocument*/, CXmlElement* pElement) override
    {
        Add("value " + Name(pElement) + "=" + NullText(pElement->GetValue()));
    }
    void EvAttributeAppended(IXmlDocument* /*pDocument*/, CXmlElement* pElement, const SNamespace* pstNamespace,
                             const char* pszName, const char* pszValue) override
    {
        Add("attribute+ " + Name(pElement) + " " + Uri(pstNamespace) + pszName + "=" + pszValue);
    }
    void EvReserved7(IXmlDocument* /*pDocument*/, CXmlElement* /*pElement*/) override { Add("reserved7"); }
    void EvAttributeUpdated(IXmlDocument* /*pDocument*/, CXmlElement* pElement, const SNamespace* pstNamespace,
                            const char* pszName, const char* pszValue) override
    {
        Add("attribute= " + Name(pElement) + " " + Uri(pstNamespace) + pszName + "=" + pszValue);
    }
    void EvNamespaceDeclared(IXmlDocument* /*pDocument*/, CXmlElement* pElement,
                             const SNamespace* pstNamespace) override
    {
        Add("declared " + Name(pElement) + " " + NullText(pstNamespace->pszPrefix) + "=" + pstNamespace->pszUri);
    }
    void EvDocumentChanged(IXmlDocument* /*pDocument*/) override { Add("changed"); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    static std::string Name(const CXmlElement* pElement) { return pElement != nullptr ? pElement->GetName() : "null"; }
    static std::string Uri(const SNamespace* pstNamespace)
    {
        return pstNamespace != nullptr ? std::string("{") + pstNamespace->pszUri + "}" : std::string();
    }
    void Add(const std::string& strLine) { m_lines.push_back(strLine); }

    std::vector<std::string> m_lines;
};

// A document with a change log, created per test.
class CDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(resS_OK, NewDocument(m_document)); }

    void Observe()
    {
        m_document->SetPatchManager(&m_log);
        m_document->SetDocumentManager(&m_log);
    }

    CXmlElement* Parse(const std::string& strText)
    {
        EXPECT_EQ(resS_OK, ParseText(*m_document, strText)) << strText;
        return m_document->GetRootElement();
    }

    std::string Text() { return SerializeText(*m_document); }

    CHeld<IXmlDocument> m_document;
    CChangeLog m_log;
};

// xmllint's verdict on a text: true when it reads it as namespace-well-formed XML (exit status 0
// and no diagnostic: namespace errors are only reported).
inline bool XmllintAccepts(const std::string& strText)
{
    char szPath[] = "/tmp/kv_xml_test_XXXXXX";
    int nFd = mkstemp(szPath);
    if (nFd < 0)
    {
        ADD_FAILURE() << "cannot create a temporary file";
        return false;
    }
    size_t uWritten = 0;
    while (uWritten < strText.size())
    {
        ssize_t nCount = write(nFd, strText.data() + uWritten, strText.size() - uWritten);
        if (nCount <= 0)
        {
            break;
        }
        uWritten += static_cast<size_t>(nCount);
    }
    close(nFd);
    std::string strCommand = std::string("xmllint --noout ") + szPath + " 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    std::string strOutput;
    int nStatus = -1;
    if (pPipe != nullptr)
    {
        char acBuffer[256];
        size_t uRead;
        while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
        {
            strOutput.append(acBuffer, uRead);
        }
        nStatus = pclose(pPipe);
    }
    unlink(szPath);
    return nStatus == 0 && strOutput.empty();
}
}  // namespace xml_test
