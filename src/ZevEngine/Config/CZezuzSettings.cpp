#include "ZevEngine/Config/CZezuzSettings.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocument.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/Config/CZezuzSettingsHelper.h"
#include "ZevEngine/Config/ZevConfigTrace.h"

const char* const CZezuzSettings::ms_pszKEY_FILE_NAME = "ZurezadeSettings.key";
const char* const CZezuzSettings::ms_pszDEFAULT_PROVISIONING_HOST = "provisioning.kavelo-vumo.net";

namespace
{
const char* const g_astENCRYPTED_NODES[] = {"Password", "SrtpPsk"};
const unsigned uMAX_SECRET_DEPTH = 10;
const char s_szSETTINGS_ROOT[] = "Kavelo-vumoSettings";
const char s_szTRACE_ROOT[] = "Kavelo-vumoTraceSettings";

struct SDefaultTraceNode
{
    bool bEnabled;
    const char* pszPath;
};

const SDefaultTraceNode g_astDefaultTraceNodes[] = {
    {true, "/Assert"},
    {false, "/Framework"},
    {false, "/Q7KZevClient/Initializer"},
    {false, "/Q7KZevClient/ZevAccessPoint"},
    {false, "/Q7KZevClient/ZevCall"},
    {false, "/Q7KZevClient/ZevEngine"},
    {false, "/Q7KZevClient/ZevEngine/CZevClientManager"},
    {false, "/Q7KZevClient/ZevEngine/CZezuzSettings"},
    {false, "/Q7KZevClient/ZevEngine/CZezuzSettingsHelper"},
    {false, "/Q7KZevClient/ZevEngine/CZezuzSettings/Values"},
    {false, "/Q7KZevClient/ZevEngine/CZezuzAccountSettings"},
    {false, "/Q7KZevClient/ZevNetwork"},
    {false, "/Q7KZevClient/ZevSipEngine"},
    {false, "/Mtei/MteiDavu"},
    {false, "/Mtei/MteiDavu/Thread"},
    {false, "/Mtei/MteiDavu/Codecs"},
    {false, "/Mtei/MteiDavu/DavuTraces"},
    {false, "/SipStack/SipCore"},
    {false, "/SipStack/SipCoreSvc"},
    {false, "/SipStack/SipUserAgent"},
    {false, "/SipStack/SipTransaction"},
    {false, "/SipStack/SipTransport"},
    {false, "/SipStack/SipTransport/CSipDefaultDataLogger"},
    {false, "/SipStack/SipProxy"},
    {false, "/SipStack/SipParser"},
    {false, "/SdpParser"},
    {false, "/RtpStack"},
    {false, "/Srtp"},
    {false, "/Sce/Msp"},
    {false, "/Sce/UaSsp"},
    {false, "/Sce/UaImpp"},
    {false, "/XcapClient"},
    {false, "/Q7KZevClient/Classes"},
    {false, "/Q7KZevClient/Battery"},
    {false, "/DarwinHelpers/DCASHandler"},
    {false, "/Mtei/MteiDavu/DCASHandler"},
};
const unsigned uDEFAULT_TRACE_NODE_COUNT = sizeof(g_astDefaultTraceNodes) / sizeof(g_astDefaultTraceNodes[0]);

CXmlElement* Add(CXmlElement* pParent, const char* pszName, const char* pszValue)
{
    return CZezuzSettingsHelper::AppendElement(pParent, pszName, pszValue);
}

CXmlElement* AddUint(CXmlElement* pParent, const char* pszName, uint32_t uValue)
{
    return CZezuzSettingsHelper::AppendUint(pParent, pszName, uValue);
}

CXmlElement* AddInt(CXmlElement* pParent, const char* pszName, int32_t nValue)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "%i", nValue);
    return Add(pParent, pszName, szText);
}

IXmlDocument* NewDocument()
{
    IXmlDocument* pDocument = nullptr;
    QvResult res =
        CreateEComInstance(&CLSID_CXmlDocument, nullptr, &IID_IXmlDocument, reinterpret_cast<void**>(&pDocument));
    QvAssert(QV_SUCCEEDED(res) && pDocument != nullptr);
    return QV_SUCCEEDED(res) ? pDocument : nullptr;
}

void ReleaseDocument(IXmlDocument*& rpDocument)
{
    if (rpDocument != nullptr)
    {
        rpDocument->ReleaseIfRef();
        rpDocument = nullptr;
    }
}

// Reuses the held document after dropping its tree, else a new one.
IXmlDocument* ResetDocument(IXmlDocument*& rpDocument)
{
    if (rpDocument != nullptr)
    {
        rpDocument->DeleteRootElement();
    }
    else
    {
        rpDocument = NewDocument();
    }
    return rpDocument;
}

// The uOccurrence-th child element of pParent named pszName; null when there is none.
CXmlElement* NamedChild(const CXmlElement* pParent, const char* pszName, unsigned uOccurrence)
{
    const unsigned uCount = pParent != nullptr ? pParent->GetNumChildElement() : 0;
    for (unsigned u = 0; u < uCount; ++u)
    {
        CXmlElement* pChild = pParent->GetChildElement(u);
        if (strcmp(pChild->GetName(), pszName) == 0 && uOccurrence-- == 0)
        {
            return pChild;
        }
    }
    return nullptr;
}

// Puts back, under pEdited, every value that is still what reading alone made of it (pRead) as it
// was (pOriginal): a default filled in becomes empty again, an element a read created goes.
// True when a value is left that the user changed.
bool RestoreUnedited(CXmlElement* pEdited, const CXmlElement* pRead, const CXmlElement* pOriginal)
{
    bool bEdited = false;
    // From the last child, so that removing one leaves the earlier ones' places as they are.
    for (unsigned u = pEdited->GetNumChildElement(); u > 0; --u)
    {
        CXmlElement* pChild = pEdited->GetChildElement(u - 1);
        unsigned uOccurrence = 0;
        for (unsigned v = 0; v + 1 < u; ++v)
        {
            uOccurrence += strcmp(pEdited->GetChildElement(v)->GetName(), pChild->GetName()) == 0 ? 1 : 0;
        }
        const CXmlElement* pReadChild = NamedChild(pRead, pChild->GetName(), uOccurrence);
        const CXmlElement* pOriginalChild = NamedChild(pOriginal, pChild->GetName(), uOccurrence);
        if (pChild->GetNumChildElement() != 0)
        {
            bEdited = RestoreUnedited(pChild, pReadChild, pOriginalChild) || bEdited;
            if (pOriginalChild == nullptr && pChild->GetNumChildElement() == 0 && CZezuzSettings::IsEmpty(pChild))
            {
                static_cast<void>(pChild->Delete());
            }
            continue;
        }
        // A value missing reads as an empty one.
        const CString strValue = CZezuzSettings::TextOf(pChild);
        if ((pReadChild != nullptr && pReadChild->GetNumChildElement() != 0) ||
            strValue != CZezuzSettings::TextOf(pReadChild))
        {
            bEdited = true;
        }
        else if (pOriginalChild == nullptr)
        {
            static_cast<void>(pChild->Delete());
        }
        else if (pOriginalChild->GetNumChildElement() == 0 && strValue != CZezuzSettings::TextOf(pOriginalChild))
        {
            CZezuzSettings::SetText(pChild, CZezuzSettings::TextOf(pOriginalChild).CStr());
        }
    }
    return bEdited;
}
}  // namespace

CZezuzSettings::CZezuzSettings()
    : m_pSettings(nullptr),
      m_pTraceSettings(nullptr),
      m_pTempAccounts(nullptr),
      m_bExtraAccountOptionsVisible(false),
      m_bKeyLoaded(false),
      m_bNeedsRewrite(false),
      m_bUnauthenticated(false)
{
}

CZezuzSettings::~CZezuzSettings()
{
    m_spActiveAccount.Reset(nullptr);
    // A view still held past the store no longer reports to it.
    for (unsigned i = 0; i < m_vecViews.GetSize(); ++i)
    {
        m_vecViews[i]->m_pOwner = nullptr;
    }
    ReleaseDocument(m_pSettings);
    ReleaseDocument(m_pTraceSettings);
    ReleaseDocument(m_pTempAccounts);
    if (m_installKey.GetSize() != 0)
    {
        memset(m_installKey.GetData(), 0, m_installKey.GetSize());
    }
}

// ---------------------------------------------------------------------------------------------
// Files

QvResult CZezuzSettings::InitializeSettings(const CString& rDirectory, const CString& rSettingsPath,
                                            const CString& rTraceSettingsPath, const CString& /*rFourth*/,
                                            const CString& /*rFifth*/, bool bFlag)
{
    CScopedLock lock(m_mutex);
    m_strDirectory = rDirectory;
    m_strSettingsPath = rSettingsPath;
    m_strTraceSettingsPath = rTraceSettingsPath;
    m_strKeyPath = rDirectory + ms_pszKEY_FILE_NAME;
    QvResult res = CSettingsFiles::PrepareDirectory(rDirectory.CStr());
    if (QV_FAILED(res))
    {
        return res;
    }
    res = LoadSettings(bFlag);
    if (QV_FAILED(res))
    {
        return res;
    }
    KeepViewsOf(m_pTempAccounts);
    ReleaseDocument(m_pTempAccounts);
    m_pTempAccounts = NewDocument();
    if (m_pTempAccounts == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    CXmlElement* pRoot = m_pTempAccounts->CreateRootElement(nullptr, nullptr, "Accounts");
    QvAssert(pRoot != nullptr);
    return res;
}

QvResult CZezuzSettings::LoadSettings(bool bFlag)
{
    QvResult resTrace = LoadTracesSettings();
    if (QV_FAILED(resTrace))
    {
        return resTrace;
    }
    QvResult res = LoadZurezadeSettings(bFlag);
    if (QV_FAILED(res))
    {
        return res;
    }
    return res != resS_OK ? res : resTrace;
}

QvResult CZezuzSettings::LoadZurezadeSettings(bool /*bFlag*/)
{
    CScopedLock lock(m_mutex);
    m_spActiveAccount.Reset(nullptr);
    return LoadDocument(m_strSettingsPath, true, &m_pSettings);
}

QvResult CZezuzSettings::LoadTracesSettings()
{
    CScopedLock lock(m_mutex);
    return LoadDocument(m_strTraceSettingsPath, false, &m_pTraceSettings);
}

QvResult CZezuzSettings::ParseDocument(const CBlob& rData, IXmlDocument** ppDocument)
{
    CSharedPtr<IXmlDocument> spDocument = AdoptShared(NewDocument());
    IXmlDocument* pDocument = spDocument.Get();
    if (pDocument == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = rData.GetSize() == 0 ? resFE_FAIL : pDocument->Parse(rData.GetData(), rData.GetSize());
    if (QV_SUCCEEDED(res) && pDocument->GetRootElement() == nullptr)
    {
        res = resFE_FAIL;
    }
    const char* pszOversized = QV_SUCCEEDED(res) ? FindOversizedText(pDocument->GetRootElement()) : nullptr;
    if (pszOversized != nullptr)
    {
        // Every value is read as a CString: a longer one could not be read back whole.
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CZezuzSettings(%p)::ParseDocument-A name or value of %u characters or more starts \"%.16s\"", this,
                 CString::uCSTRING_MAX_VALID_SIZE + 1, pszOversized);
        res = resFE_FAIL;
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    *ppDocument = spDocument.Detach();
    return resS_OK;
}

QvResult CZezuzSettings::LoadDocument(const CString& rPath, bool bSettings, IXmlDocument** ppDocument)
{
    KeepViewsOf(*ppDocument);
    ReleaseDocument(*ppDocument);
    m_bNeedsRewrite = false;
    m_bUnauthenticated = false;
    if (bSettings)
    {
        m_vecKept.EraseAll();
    }

    const CString strBack = rPath + ".back";
    const CString* apPaths[2] = {&rPath, &strBack};
    bool bAnyExisted = false;
    bool bFromBackup = false;
    for (unsigned i = 0; i < 2 && *ppDocument == nullptr; ++i)
    {
        CBlob data;
        CSettingsFiles::EReadOutcome eRead = CSettingsFiles::ReadFile(apPaths[i]->CStr(), data, uMAX_DOCUMENT_SIZE);
        if (eRead == CSettingsFiles::eREAD_MISSING)
        {
            continue;
        }
        if (eRead == CSettingsFiles::eREAD_TOO_LARGE)
        {
            bAnyExisted = true;
            QvTrace2(0, &g_stZevEngineCZezuzSettings,
                     "CZezuzSettings(%p)::LoadXmlDocumentFromFile-%s is larger than %u bytes. Now trying backup.", this,
                     apPaths[i]->CStr(), uMAX_DOCUMENT_SIZE);
            CSettingsFiles::MoveAside(apPaths[i]->CStr());
            continue;
        }
        if (eRead == CSettingsFiles::eREAD_REFUSED)
        {
            QvTrace2(0, &g_stZevEngineCZezuzSettings,
                     "CZezuzSettings(%p)::LoadXmlDocumentFromFileHelper-Could not read %s file", this,
                     apPaths[i]->CStr());
            return resFE_REFUSED;
        }
        bAnyExisted = true;
        QvResult res = ParseDocument(data, ppDocument);
        if (QV_SUCCEEDED(res))
        {
            bFromBackup = (i == 1);
            break;
        }
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CZezuzSettings(%p)::LoadXmlDocumentFromFile-Could not parse %s file (%x \"%s\"). Now trying backup.",
                 this, apPaths[i]->CStr(), res, QvResultGetMsgStr(res));
        CSettingsFiles::MoveAside(apPaths[i]->CStr());
    }

    if (*ppDocument != nullptr)
    {
        QvResult res = resS_OK;
        if (bSettings || bFromBackup)
        {
            if (bSettings)
            {
                DecipherNodes((*ppDocument)->GetRootElement(), 0);
            }
            if (m_bNeedsRewrite || bFromBackup)
            {
                // Old forms must not stay on disk: the file and its backup are rewritten. A file
                // taken from the backup is put back in place.
                res = SaveDocument(rPath, *ppDocument);
                if (QV_SUCCEEDED(res) && m_bNeedsRewrite)
                {
                    res = SaveDocument(rPath, *ppDocument);
                }
                if (QV_FAILED(res))
                {
                    QvTrace2(0, &g_stZevEngineCZezuzSettings,
                             "CZezuzSettings(%p)::LoadXmlDocumentFromFile-Could not rewrite %s (%x)", this,
                             rPath.CStr(), res);
                }
            }
        }
        if (bFromBackup || m_bUnauthenticated || QV_FAILED(res))
        {
            return resSW_WARNING;
        }
        return resS_OK;
    }

    if (bSettings)
    {
        CreateDefaultZurezadeSettingsXmlDocument();
        CXmlElement* pRoot = m_pSettings->GetRootElement();
        QvAssert(pRoot != nullptr);
    }
    else
    {
        CreateDefaultTracesSettingsXmlDocument();
    }
    QvResult resSave = SaveDocument(rPath, *ppDocument);
    if (bAnyExisted)
    {
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CZezuzSettings(%p)::LoadXmlDocumentFromFile-%s and its backup unusable: defaults in use", this,
                 rPath.CStr());
        return resSW_WARNING;
    }
    return QV_FAILED(resSave) ? resSW_WARNING : resS_OK;
}

const char* CZezuzSettings::FindOversizedText(const CXmlElement* pRoot)
{
    auto Oversized = [](const char* psz) {
        return psz != nullptr && strnlen(psz, CString::uCSTRING_MAX_VALID_SIZE + 1) > CString::uCSTRING_MAX_VALID_SIZE;
    };
    // Depth first without recursion: the nesting is the file's to choose.
    const CXmlElement* pElement = pRoot;
    while (pElement != nullptr)
    {
        if (Oversized(pElement->GetName()))
        {
            return pElement->GetName();
        }
        if (Oversized(pElement->GetValue()))
        {
            return pElement->GetValue();
        }
        for (const SAttribute* pst = pElement->GetAttributes(); pst != nullptr; pst = pst->pstNext)
        {
            if (Oversized(pst->pszName))
            {
                return pst->pszName;
            }
            if (Oversized(pst->pszValue))
            {
                return pst->pszValue;
            }
        }
        const CXmlElement* pNext = pElement->GetValue() == nullptr ? pElement->GetChildElement(0) : nullptr;
        while (pNext == nullptr && pElement != nullptr && pElement != pRoot)
        {
            pNext = pElement->GetNextSibling();
            if (pNext == nullptr)
            {
                pElement = pElement->GetParentElement();
            }
        }
        pElement = pNext;
    }
    return nullptr;
}

bool CZezuzSettings::IsSecretName(const char* pszName)
{
    if (pszName == nullptr)
    {
        return false;
    }
    for (const char* pszSecret : g_astENCRYPTED_NODES)
    {
        if (strcmp(pszName, pszSecret) == 0)
        {
            return true;
        }
    }
    return false;
}

QvResult CZezuzSettings::LoadInstallKey(bool bCreate)
{
    if (m_bKeyLoaded)
    {
        return resS_OK;
    }
    CBlob key;
    CSettingsFiles::EReadOutcome eRead = CSettingsFiles::ReadFile(m_strKeyPath.CStr(), key);
    if (eRead == CSettingsFiles::eREAD_OK)
    {
        if (key.GetSize() != CZezuzSettingsHelper::uINSTALL_KEY_SIZE)
        {
            QvTrace2(0, &g_stZevEngineCZezuzSettings, "CZezuzSettings(%p)::LoadInstallKey-%s has a wrong size", this,
                     m_strKeyPath.CStr());
            return resFE_REFUSED;
        }
        m_installKey = key;
        m_bKeyLoaded = true;
        return resS_OK;
    }
    if (eRead == CSettingsFiles::eREAD_REFUSED || !bCreate)
    {
        return resFE_FAIL;
    }
    unsigned char auKey[CZezuzSettingsHelper::uINSTALL_KEY_SIZE];
    QvResult res = CSecurePrngTarvoFw::Generate(sizeof(auKey), auKey);
    if (QV_SUCCEEDED(res))
    {
        res = CSettingsFiles::SaveFile(m_strKeyPath.CStr(), auKey, sizeof(auKey), false);
    }
    if (QV_SUCCEEDED(res))
    {
        m_installKey.EraseAll();
        m_installKey.Append(auKey, sizeof(auKey));
        m_bKeyLoaded = true;
    }
    memset(auKey, 0, sizeof(auKey));
    return res;
}

void CZezuzSettings::DecipherNodes(CXmlElement* pElement, unsigned uDepth)
{
    if (pElement == nullptr || uDepth > uMAX_SECRET_DEPTH)
    {
        return;
    }
    for (CXmlElement* pChild = pElement->GetChildElement(0); pChild != nullptr; pChild = pChild->GetNextSibling())
    {
        DecipherNodes(pChild, uDepth + 1);
    }
    if (pElement->GetChildElement(0) != nullptr || !IsSecretName(pElement->GetName()))
    {
        return;
    }
    const char* pszStored = pElement->GetValue();
    const char* pszMark = nullptr;
    bool bMarked = QV_SUCCEEDED(pElement->GetAttribute(nullptr, "Cipher", pszMark)) && pszMark != nullptr &&
                   strcmp(pszMark, "2") == 0;
    if (bMarked)
    {
        CString strPlain;
        if (QV_SUCCEEDED(LoadInstallKey(false)) &&
            QV_SUCCEEDED(CZezuzSettingsHelper::Open(m_installKey, pszStored, strPlain)))
        {
            pElement->PrivateSetValue(strPlain.CStr(), false);
            return;
        }
        // Kept as it is in the file, so that a later key or a fix can still open it.
        QvTrace2(0, &g_stZevEngineCZezuzSettings,
                 "CZezuzSettings(%p)::DecryptEncryptedNodes-A %s value does not authenticate: read as empty, kept",
                 this, pElement->GetName());
        SKeptValue stKept = {pElement, CString(pszStored != nullptr ? pszStored : "")};
        m_vecKept.Append(stKept);
        pElement->PrivateSetValue("", false);
        m_bUnauthenticated = true;
        return;
    }
    if (pszStored == nullptr || pszStored[0] == '\0')
    {
        return;
    }
    CString strPlain;
    if (CZezuzSettingsHelper::DecipherLegacyValue(pszStored, strPlain))
    {
        pElement->PrivateSetValue(strPlain.CStr(), false);
    }
    m_bNeedsRewrite = true;
}

CString CZezuzSettings::KeptCipherOf(const CXmlElement* pElement) const
{
    for (unsigned i = 0; i < m_vecKept.GetSize(); ++i)
    {
        if (m_vecKept[i].pElement == pElement)
        {
            return m_vecKept[i].strCipher;
        }
    }
    return CString();
}

void CZezuzSettings::ForgetKeptUnder(const CXmlElement* pElement)
{
    for (unsigned i = m_vecKept.GetSize(); i > 0; --i)
    {
        for (const CXmlElement* p = m_vecKept[i - 1].pElement; p != nullptr; p = p->GetParentElement())
        {
            if (p == pElement)
            {
                m_vecKept.Erase(i - 1, 1);
                break;
            }
        }
    }
}

QvResult CZezuzSettings::CopyChildren(const CXmlElement& rSource, CXmlElement& rTarget, unsigned uDepth)
{
    for (CXmlElement* pChild = rSource.GetChildElement(0); pChild != nullptr; pChild = pChild->GetNextSibling())
    {
        bool bLeaf = pChild->GetChildElement(0) == nullptr;
        const char* pszValue = bLeaf ? pChild->GetValue() : nullptr;
        CString strSealed;
        bool bMark = false;
        if (bLeaf && uDepth + 1 <= uMAX_SECRET_DEPTH && IsSecretName(pChild->GetName()))
        {
            if (pszValue != nullptr && pszValue[0] != '\0')
            {
                QvResult res = LoadInstallKey(true);
                if (QV_SUCCEEDED(res))
                {
                    res = CZezuzSettingsHelper::Seal(m_installKey, pszValue, strSealed);
                }
                if (QV_FAILED(res))
                {
                    // Never write a secret in the clear.
                    return res;
                }
                bMark = true;
            }
            else
            {
                strSealed = KeptCipherOf(pChild);
                bMark = !strSealed.IsEmpty();
            }
            if (bMark)
            {
                pszValue = strSealed.CStr();
            }
        }
        CXmlElement* pCopy =
            rTarget.PrivateCreateElement(nullptr, pChild->GetName(), pszValue, CXmlElement::eLAST_CHILD, false);
        if (pCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        if (bMark)
        {
            pCopy->SetAttribute(nullptr, "Cipher", "2");
        }
        if (!bLeaf)
        {
            QvResult res = CopyChildren(*pChild, *pCopy, uDepth + 1);
            if (QV_FAILED(res))
            {
                return res;
            }
        }
    }
    return resS_OK;
}

QvResult CZezuzSettings::SerializeCopy(IXmlDocument* pDocument, CBlob& rOut)
{
    QvAssert(pDocument != nullptr);
    CXmlElement* pRoot = pDocument != nullptr ? pDocument->GetRootElement() : nullptr;
    if (pRoot == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<IXmlDocument> spCopy = AdoptShared(NewDocument());
    IXmlDocument* const pCopy = spCopy.Get();
    if (pCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    QvResult res = resFE_OUT_OF_MEMORY;
    CXmlElement* pCopyRoot = pCopy->CreateRootElement(nullptr, nullptr, pRoot->GetName());
    if (pCopyRoot != nullptr)
    {
        res = resS_OK;
        // The source's names are unique already: each is appended without a search of those
        // before it, so a root of many attributes costs its size, not its square.
        for (const SAttribute* pst = pRoot->GetAttributes(); pst != nullptr && QV_SUCCEEDED(res); pst = pst->pstNext)
        {
            if (pst->pstNamespace == nullptr)
            {
                res = pCopyRoot->PrivateAppendAttribute(nullptr, pst->pszName, pst->pszValue, false);
            }
        }
        if (QV_SUCCEEDED(res))
        {
            res = CopyChildren(*pRoot, *pCopyRoot, 0);
        }
        if (QV_SUCCEEDED(res))
        {
            res = pCopy->Serialize(rOut);
        }
    }
    return res;
}

QvResult CZezuzSettings::SaveDocument(const CString& rPath, IXmlDocument* pDocument)
{
    CScopedLock lock(m_mutex);
    m_saveBuffer.EraseAll();
    QvResult res = SerializeCopy(pDocument, m_saveBuffer);
    if (QV_SUCCEEDED(res))
    {
        res = CSettingsFiles::SaveFile(rPath.CStr(), m_saveBuffer.GetData(), m_saveBuffer.GetSize(), true);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stZevEngineCZezuzSettings, "CZezuzSettings(%p)::SaveXmlDocumentToFile-Could not save %s (%x)",
                 this, rPath.CStr(), res);
    }
    return res;
}

QvResult CZezuzSettings::SerializeZurezadeSettings(CBlob& rOut)
{
    CScopedLock lock(m_mutex);
    return SerializeCopy(m_pSettings, rOut);
}

QvResult CZezuzSettings::SaveZurezadeSettings()
{
    CScopedLock lock(m_mutex);
    if (m_pSettings == nullptr || m_pSettings->GetRootElement() == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_pSettings->GetRootElement()->SetAttribute(nullptr, "version", "8");
    return SaveDocument(m_strSettingsPath, m_pSettings);
}

QvResult CZezuzSettings::SaveTracesSettings()
{
    CScopedLock lock(m_mutex);
    if (m_pTraceSettings == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return SaveDocument(m_strTraceSettingsPath, m_pTraceSettings);
}

QvResult CZezuzSettings::SaveSettings()
{
    QvResult res = SaveZurezadeSettings();
    QvResult resTrace = SaveTracesSettings();
    return QV_FAILED(res) ? res : resTrace;
}

// ---------------------------------------------------------------------------------------------
// Defaults

void CZezuzSettings::CreateDefaultZurezadeSettingsXmlDocument()
{
    CScopedLock lock(m_mutex);
    m_vecKept.EraseAll();
    KeepViewsOf(m_pSettings);
    IXmlDocument* pDocument = ResetDocument(m_pSettings);
    if (pDocument == nullptr)
    {
        return;
    }
    CXmlElement* pRoot = pDocument->CreateRootElement(nullptr, nullptr, s_szSETTINGS_ROOT);
    QvAssert(pRoot != nullptr);
    if (pRoot == nullptr)
    {
        return;
    }
    pRoot->SetAttribute(nullptr, "version", "8");

    CXmlElement* pAudio = Add(pRoot, "Audio", nullptr);
    Add(pAudio, "EchoCancellation", "1");
    Add(pAudio, "AutoMicGainControl", "0");
    AddUint(pAudio, "JitterBufferSizeMs", 120);
    AddInt(pAudio, "NoiseSuppressionMode", 2);

    CXmlElement* pNetwork = Add(pRoot, "Network", nullptr);
    AddInt(pNetwork, "NetworkPreference", 2);
    CXmlElement* pGrey = Add(pNetwork, "Greylisting", nullptr);
    AddUint(pGrey, "Min", 60);
    AddUint(pGrey, "Max", 900);
    Add(pNetwork, "AccessPoints", "");
    CXmlElement* pWifi = Add(pNetwork, "Wifi", nullptr);
    AddUint(pWifi, "ScanIntervalS", 15);
    AddUint(pWifi, "EmaAlphaValue", 60);
    CXmlElement* pThresholds = Add(pWifi, "Thresholds", nullptr);
    AddInt(pThresholds, "DisconnectDbm", 83);
    AddInt(pThresholds, "ConnectDbm", 75);
    AddInt(pThresholds, "ErrorDbm", 95);
    CXmlElement* pRcpi = Add(pWifi, "Rcpi", nullptr);
    CXmlElement* pTriggers = Add(pRcpi, "Triggers", nullptr);
    AddInt(pTriggers, "InCall", 60);
    AddInt(pTriggers, "OutOfCall", 60);
    CXmlElement* pDifference = Add(pRcpi, "Difference", nullptr);
    AddInt(pDifference, "InCall", 10);
    AddInt(pDifference, "OutOfCall", 10);
    CXmlElement* pRoam = Add(pWifi, "RoamTimerMs", nullptr);
    AddUint(pRoam, "InCall", 1000);
    AddUint(pRoam, "OutOfCall", 7000);
    CXmlElement* pPacketData = Add(pNetwork, "PacketData", nullptr);
    AddInt(pPacketData, "ConnectionPreference", 1);
    AddInt(pPacketData, "WeakSignalThreshold", 100);

    Add(pRoot, "Accounts", "");

    CXmlElement* pApplication = Add(pRoot, "Application", nullptr);
    CXmlElement* pFeatures = Add(pApplication, "Features", nullptr);
    Add(pFeatures, "CallWaiting", "1");
    Add(pFeatures, "Presence", "0");
    CXmlElement* pEmergency = Add(pApplication, "EmergencyNumbers", nullptr);
    for (const char* pszNumber : {"000", "100", "112", "118", "119", "911"})
    {
        Add(pEmergency, "Number", pszNumber);
    }
    Add(pApplication, "AutoLogin", "1");
    Add(pApplication, "AutoStart", "0");
    AddInt(pApplication, "ContactSortOrder", 0);
    AddInt(pApplication, "DialMode", 0);
    AddInt(pApplication, "StartupScreen", 0);
    Add(pApplication, "AllowBackground", "1");
}

void CZezuzSettings::CreateDefaultTracesSettingsXmlDocument()
{
    CScopedLock lock(m_mutex);
    IXmlDocument* pDocument = ResetDocument(m_pTraceSettings);
    if (pDocument == nullptr)
    {
        return;
    }
    CXmlElement* pRoot = pDocument->CreateRootElement(nullptr, nullptr, s_szTRACE_ROOT);
    QvAssert(pRoot != nullptr);
    if (pRoot == nullptr)
    {
        return;
    }
    pRoot->SetAttribute(nullptr, "version", "2");
    Add(pRoot, "SyslogAddress", nullptr);
    AddUint(pRoot, "MaximumFileSizeKB", 2048);
    for (const SDefaultTraceNode& rst : g_astDefaultTraceNodes)
    {
        CXmlElement* pNode = Add(pRoot, "Node", nullptr);
        Add(pNode, "Path", rst.pszPath);
        AddInt(pNode, "Enabled", rst.bEnabled ? 1 : 0);
        Add(pNode, "ApplyRecursively", "1");
    }
}

// ---------------------------------------------------------------------------------------------
// Value encodings

CString CZezuzSettings::TextOf(const CXmlElement* pElement)
{
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    return CString(pszValue != nullptr ? pszValue : "");
}

bool CZezuzSettings::IsEmpty(const CXmlElement* pElement)
{
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    return pszValue == nullptr || pszValue[0] == '\0';
}

void CZezuzSettings::SetText(CXmlElement* pElement, const char* pszText)
{
    QvAssert(pElement != nullptr);
    if (pElement != nullptr)
    {
        pElement->PrivateSetValue(pszText != nullptr ? pszText : "", true);
    }
}

void CZezuzSettings::SetUint(CXmlElement* pElement, uint32_t uValue)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "%u", uValue);
    SetText(pElement, szText);
}

void CZezuzSettings::SetInt(CXmlElement* pElement, int32_t nValue)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "%i", nValue);
    SetText(pElement, szText);
}

bool CZezuzSettings::ReadBool(const CXmlElement* pElement)
{
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    return pszValue != nullptr && pszValue[0] == '1';
}

uint32_t CZezuzSettings::ReadUint(const CXmlElement* pElement)
{
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    if (pszValue == nullptr || pszValue[0] == '\0')
    {
        return 0;
    }
    int nResult = 0;
    unsigned long long uValue = QvStringToUint(pszValue, eBASE_10, &nResult, nullptr);
    return nResult == 0 ? static_cast<uint32_t>(uValue) : 0;
}

int32_t CZezuzSettings::ReadInt(const CXmlElement* pElement)
{
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    if (pszValue == nullptr || pszValue[0] == '\0')
    {
        return 0;
    }
    int nResult = 0;
    long long nValue = QvStringToInt(pszValue, static_cast<unsigned>(strlen(pszValue)), eBASE_10, &nResult, nullptr);
    return nResult == 0 ? static_cast<int32_t>(nValue) : 0;
}

CString CZezuzSettings::NewSrtpPsk()
{
    unsigned char auKey[32];
    CString strHex;
    if (QV_SUCCEEDED(CSecurePrngTarvoFw::Generate(sizeof(auKey), auKey)))
    {
        CBlob key(auKey, sizeof(auKey), sizeof(auKey), nullptr);
        CZezuzSettingsHelper::BlobToHexBuf(key, strHex);
        memset(key.GetData(), 0, key.GetSize());
    }
    memset(auKey, 0, sizeof(auKey));
    return strHex;
}

CXmlElement* CZezuzSettings::Path(const char* pszName1, ...)
{
    CXmlElement* pRoot = m_pSettings != nullptr ? m_pSettings->GetRootElement() : nullptr;
    QvAssert(pRoot != nullptr);
    if (pRoot == nullptr)
    {
        return nullptr;
    }
    // Walk by hand: the helper's variadic list cannot be forwarded.
    va_list args;
    va_start(args, pszName1);
    CXmlElement* pCurrent = pRoot;
    for (const char* pszName = pszName1; pszName != nullptr && pCurrent != nullptr; pszName = va_arg(args, const char*))
    {
        pCurrent = CZezuzSettingsHelper::FindOrCreateElement(pCurrent, 0, pszName, nullptr);
    }
    va_end(args);
    QvAssert(pCurrent != nullptr);
    return pCurrent;
}

// ---------------------------------------------------------------------------------------------
// Application values

#define KV_BOOL_VALUE(getter, setter, defaultValue, ...)                                                               \
    void CZezuzSettings::setter(bool bValue)                                                                           \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        SetInt(Path(__VA_ARGS__, nullptr), bValue ? 1 : 0);                                                            \
    }                                                                                                                  \
    bool CZezuzSettings::getter()                                                                                      \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        CXmlElement* pElement = Path(__VA_ARGS__, nullptr);                                                            \
        if (IsEmpty(pElement))                                                                                         \
        {                                                                                                              \
            if (defaultValue)                                                                                          \
            {                                                                                                          \
                setter(true);                                                                                          \
            }                                                                                                          \
            return defaultValue;                                                                                       \
        }                                                                                                              \
        return ReadBool(pElement);                                                                                     \
    }

#define KV_NUMBER_VALUE(type, getter, setter, writer, reader, defaultValue, ...)                                       \
    void CZezuzSettings::setter(type value)                                                                            \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        writer(Path(__VA_ARGS__, nullptr), value);                                                                     \
    }                                                                                                                  \
    type CZezuzSettings::getter()                                                                                      \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        CXmlElement* pElement = Path(__VA_ARGS__, nullptr);                                                            \
        if (IsEmpty(pElement))                                                                                         \
        {                                                                                                              \
            setter(defaultValue);                                                                                      \
            return defaultValue;                                                                                       \
        }                                                                                                              \
        return static_cast<type>(reader(pElement));                                                                    \
    }

KV_BOOL_VALUE(IsServerUnreachableWarningEnabled, EnableServerUnreachableWarning, true, "Application",
              "ServerUnreachableWarning")
KV_BOOL_VALUE(GetBackgroundAllowed, SetBackgroundAllowed, true, "Application", "AllowBackground")
KV_BOOL_VALUE(IsCallWaitingEnabled, EnableCallWaiting, true, "Application", "Features", "CallWaiting")

#define KV_PROVISIONING_VALUE(getter, setter, defaultValue, name)                                                      \
    void CZezuzSettings::setter(const CString& rValue)                                                                 \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        SetText(Path("Application", "Provisioning", name, nullptr), rValue.CStr());                                    \
    }                                                                                                                  \
    CString CZezuzSettings::getter()                                                                                   \
    {                                                                                                                  \
        CScopedLock lock(m_mutex);                                                                                     \
        CString strValue = TextOf(Path("Application", "Provisioning", name, nullptr));                                 \
        return strValue.IsEmpty() ? CString(defaultValue) : strValue;                                                  \
    }

KV_PROVISIONING_VALUE(GetProvisioningHost, SetProvisioningHost, ms_pszDEFAULT_PROVISIONING_HOST, "Host")
KV_PROVISIONING_VALUE(GetProvisioningUser, SetProvisioningUser, "", "User")
// "Password" is one of the names sealed on disk.
KV_PROVISIONING_VALUE(GetProvisioningPassword, SetProvisioningPassword, "", "Password")
#undef KV_PROVISIONING_VALUE

void CZezuzSettings::SetNoAnswerLimitS(uint32_t uSeconds)
{
    CScopedLock lock(m_mutex);
    SetUint(Path("Application", "Features", "NoAnswerLimitS", nullptr), uSeconds);
}

uint32_t CZezuzSettings::GetNoAnswerLimitS()
{
    CScopedLock lock(m_mutex);
    CXmlElement* pElement = Path("Application", "Features", "NoAnswerLimitS", nullptr);
    const char* pszValue = pElement != nullptr ? pElement->GetValue() : nullptr;
    if (pszValue == nullptr || pszValue[0] == '\0')
    {
        SetUint(pElement, ms_uDEFAULT_NO_ANSWER_LIMIT_S);
        return ms_uDEFAULT_NO_ANSWER_LIMIT_S;
    }
    // A damaged value must not make a call ring for ever: only a whole 32-bit number counts
    // (at most ten digits, so the reading cannot wrap).
    int nResult = 0;
    const size_t uLength = strlen(pszValue);
    const unsigned long long uValue =
        uLength <= 10 ? QvStringToUint(pszValue, static_cast<unsigned>(uLength), eBASE_10, &nResult, nullptr) : 0;
    return uLength <= 10 && nResult == 0 && uValue <= UINT32_MAX ? static_cast<uint32_t>(uValue)
                                                                 : ms_uDEFAULT_NO_ANSWER_LIMIT_S;
}

KV_BOOL_VALUE(IsAutomaticMicGainControlEnabled, EnableAutomaticMicGainControl, false, "Audio", "AutoMicGainControl")
KV_BOOL_VALUE(IsEchoCancellationEnabled, EnableEchoCancellation, false, "Audio", "EchoCancellation")
KV_NUMBER_VALUE(CZezuzSettings::EStartupScreen, GetStartupScreen, SetStartupScreen, SetInt, ReadInt, 0, "Application",
                "StartupScreen")
KV_NUMBER_VALUE(CZezuzSettings::EGprsConnectionPreference, GetGprsConnectionPreference, SetGprsConnectionPreference,
                SetInt, ReadInt, 1, "Network", "PacketData", "ConnectionPreference")
KV_NUMBER_VALUE(CZezuzSettings::ENetworkPreference, GetNetworkPreference, SetNetworkPreference, SetInt, ReadInt, 2,
                "Network", "NetworkPreference")
KV_NUMBER_VALUE(uint32_t, GetGreyListingMinDurationS, SetGreyListingMinDurationS, SetUint, ReadUint, 60u, "Network",
                "Greylisting", "Min")
KV_NUMBER_VALUE(uint32_t, GetGreyListingMaxDurationS, SetGreyListingMaxDurationS, SetUint, ReadUint, 900u, "Network",
                "Greylisting", "Max")
KV_NUMBER_VALUE(CZezuzSettings::ENoiseSuppressionMode, GetNoiseSuppressionMode, SetNoiseSuppressionMode, SetInt,
                ReadInt, 2, "Audio", "NoiseSuppressionMode")

// ---------------------------------------------------------------------------------------------
// Access points and tab bar

void CZezuzSettings::GetAccessPoints(CVector<SAccessPoint>& rOut)
{
    CScopedLock lock(m_mutex);
    rOut.EraseAll();
    CXmlElement* pList = Path("Network", "AccessPoints", nullptr);
    if (pList == nullptr)
    {
        return;
    }
    unsigned uCount = pList->GetNumChildElement();
    for (unsigned i = 0; i < uCount; ++i)
    {
        CXmlElement* pPoint = CZezuzSettingsHelper::FindOrCreateElement(pList, i, "AccessPoint", nullptr);
        if (pPoint == nullptr)
        {
            continue;
        }
        SAccessPoint st;
        st.uId = ReadUint(CZezuzSettingsHelper::FindOrCreateElement(pPoint, 0, "Id", nullptr));
        st.strName = TextOf(CZezuzSettingsHelper::FindOrCreateElement(pPoint, 0, "Name", nullptr));
        st.eBlacklistState = static_cast<EBlacklistState>(
            ReadInt(CZezuzSettingsHelper::FindOrCreateElement(pPoint, 0, "Blacklisted", nullptr)));
        st.nType = ReadInt(CZezuzSettingsHelper::FindOrCreateElement(pPoint, 0, "Type", nullptr));
        st.nState = 1;
        st.nValidation = ReadInt(CZezuzSettingsHelper::FindOrCreateElement(pPoint, 0, "Validation", nullptr));
        st.pElement = pPoint;
        rOut.Append(st);
    }
}

void CZezuzSettings::SetAccessPointBlacklistState(uint32_t uId, EBlacklistState eState, bool bSave)
{
    CScopedLock lock(m_mutex);
    CVector<SAccessPoint> vecPoints;
    GetAccessPoints(vecPoints);
    for (unsigned i = 0; i < vecPoints.GetSize(); ++i)
    {
        if (vecPoints[i].uId != uId)
        {
            continue;
        }
        if (vecPoints[i].eBlacklistState == eState)
        {
            bSave = false;
            continue;
        }
        SetInt(CZezuzSettingsHelper::FindOrCreateElement(vecPoints[i].pElement, 0, "Blacklisted", nullptr), eState);
    }
    if (bSave)
    {
        SaveSettings();
    }
}

void CZezuzSettings::GetTabBarItems(CVector<int>& rOut)
{
    CScopedLock lock(m_mutex);
    rOut.EraseAll();
    CXmlElement* pRoot = m_pSettings != nullptr ? m_pSettings->GetRootElement() : nullptr;
    CXmlElement* pItems =
        pRoot != nullptr ? CZezuzSettingsHelper::FindChildElement(pRoot, 0, "GUI", "TabBarItems", nullptr) : nullptr;
    if (pItems == nullptr)
    {
        return;
    }
    unsigned uCount = pItems->GetNumChildElement();
    for (unsigned i = 0; i < uCount; ++i)
    {
        rOut.Append(0);
    }
    for (CXmlElement* pItem = pItems->FindChildElement(nullptr, "TabBarItem", 0); pItem != nullptr;
         pItem = pItem->GetNextSibling())
    {
        CXmlElement* pId = CZezuzSettingsHelper::FindChildElement(pItem, 0, "Id", nullptr);
        CXmlElement* pPriority = CZezuzSettingsHelper::FindChildElement(pItem, 0, "Priority", nullptr);
        if (pId == nullptr || pPriority == nullptr)
        {
            continue;
        }
        int32_t nPriority = ReadInt(pPriority);
        if (nPriority < 0 || static_cast<unsigned>(nPriority) >= uCount)
        {
            continue;
        }
        rOut[static_cast<unsigned>(nPriority)] = ReadInt(pId);
    }
}

void CZezuzSettings::SetTabBarItems(const CVector<int>& rItems)
{
    CScopedLock lock(m_mutex);
    CXmlElement* pItems = Path("GUI", "TabBarItems", nullptr);
    if (pItems == nullptr)
    {
        return;
    }
    for (unsigned i = 0; i < rItems.GetSize(); ++i)
    {
        CXmlElement* pItem = CZezuzSettingsHelper::FindOrCreateElement(pItems, i, "TabBarItem", nullptr);
        SetInt(CZezuzSettingsHelper::FindOrCreateElement(pItem, 0, "Priority", nullptr), static_cast<int32_t>(i));
        SetInt(CZezuzSettingsHelper::FindOrCreateElement(pItem, 0, "Id", nullptr), rItems[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Accounts

void CZezuzSettings::ReleaseAccounts(CVector<CZezuzAccountSettings*>& rAccounts)
{
    for (unsigned i = 0; i < rAccounts.GetSize(); ++i)
    {
        if (rAccounts[i] != nullptr)
        {
            rAccounts[i]->Release();
        }
    }
    rAccounts.EraseAll();
}

void CZezuzSettings::GetAccountsList(CVector<CZezuzAccountSettings*>& rActive, CVector<CZezuzAccountSettings*>& rOthers)
{
    ReleaseAccounts(rActive);
    ReleaseAccounts(rOthers);
    CScopedLock lock(m_mutex);
    CXmlElement* pAccounts = Path("Accounts", nullptr);
    if (pAccounts == nullptr)
    {
        return;
    }
    for (CXmlElement* pAccount = pAccounts->FindChildElement(nullptr, "Account", 0); pAccount != nullptr;
         pAccount = pAccount->GetNextSibling())
    {
        CXmlElement* pEnabled = CZezuzSettingsHelper::FindOrCreateElement(pAccount, 0, "Enabled", nullptr);
        bool bEnabled = ReadBool(pEnabled);
        if (bEnabled && rActive.GetSize() != 0)
        {
            SetText(pEnabled, "0");
        }
        CZezuzAccountSettings* pView = new (std::nothrow) CZezuzAccountSettings(this, m_mutex, *pAccount);
        if (pView == nullptr)
        {
            continue;
        }
        if (bEnabled && rActive.GetSize() == 0)
        {
            rActive.Append(pView);
        }
        else
        {
            rOthers.Append(pView);
        }
    }
}

void CZezuzSettings::UpdateActiveAccount()
{
    CScopedLock lock(m_mutex);
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    GetAccountsList(vecActive, vecOthers);
    ReleaseAccounts(vecOthers);
    if (vecActive.GetSize() != 0)
    {
        // The list's reference passes to the store.
        m_spActiveAccount.Reset(nullptr);
        m_spActiveAccount = AdoptShared(vecActive[0]);
        vecActive.EraseAll();
    }
}

CZezuzAccountSettings* CZezuzSettings::GetActiveAccount()
{
    CScopedLock lock(m_mutex);
    if (m_spActiveAccount == nullptr)
    {
        UpdateActiveAccount();
    }
    return m_spActiveAccount.Get();
}

CSharedPtr<CZezuzAccountSettings> CZezuzSettings::HoldActiveAccount()
{
    CScopedLock lock(m_mutex);
    return CSharedPtr<CZezuzAccountSettings>(GetActiveAccount());
}

void CZezuzSettings::AddView(CZezuzAccountSettings* pView)
{
    CScopedLock lock(m_mutex);
    m_vecViews.Append(pView);
}

void CZezuzSettings::RemoveView(CZezuzAccountSettings* pView)
{
    CScopedLock lock(m_mutex);
    for (unsigned i = 0; i < m_vecViews.GetSize(); ++i)
    {
        if (m_vecViews[i] == pView)
        {
            m_vecViews.Erase(i, 1);
            return;
        }
    }
}

void CZezuzSettings::KeepViewsUnder(const CXmlElement* pElement)
{
    CScopedLock lock(m_mutex);
    for (unsigned i = 0; i < m_vecViews.GetSize(); ++i)
    {
        CZezuzAccountSettings* pView = m_vecViews[i];
        for (const CXmlElement* p = pView->m_spPrivateCopy == nullptr ? pView->GetXmlElement() : nullptr; p != nullptr;
             p = p->GetParentElement())
        {
            if (p == pElement)
            {
                pView->KeepPrivateCopy();
                break;
            }
        }
    }
}

void CZezuzSettings::KeepViewsOf(IXmlDocument* pDocument)
{
    CXmlElement* pRoot = pDocument != nullptr ? pDocument->GetRootElement() : nullptr;
    if (pRoot != nullptr)
    {
        KeepViewsUnder(pRoot);
    }
}

CZezuzAccountSettings* CZezuzSettings::AddTempAccount(CZezuzAccountSettings* pModel)
{
    CScopedLock lock(m_mutex);
    CXmlElement* pRoot = m_pTempAccounts != nullptr ? m_pTempAccounts->GetRootElement() : nullptr;
    QvAssert(pRoot != nullptr);
    if (pRoot == nullptr)
    {
        return nullptr;
    }
    CXmlElement* pElement = nullptr;
    if (pModel != nullptr)
    {
        pElement = pRoot->CreateElement(*pModel->GetXmlElement(), CXmlElement::eLAST_CHILD,
                                        CXmlElement::eNSDECLARE_OPTIMIZE, CXmlElement::eNSDECL_NEW_ELEMENT);
    }
    else if (pRoot->GetNumChildElement() != 0)
    {
        pElement = pRoot->GetChildElement(0);
    }
    else
    {
        pElement = Add(pRoot, "Account", nullptr);
    }
    if (pElement == nullptr)
    {
        return nullptr;
    }
    return new (std::nothrow) CZezuzAccountSettings(this, m_mutex, *pElement);
}

bool CZezuzSettings::KeepOnlyEdits(CZezuzAccountSettings* pTemp, CZezuzAccountSettings* pReal)
{
    CScopedLock lock(m_mutex);
    CXmlElement* pRoot = m_pTempAccounts != nullptr ? m_pTempAccounts->GetRootElement() : nullptr;
    CXmlElement* pOriginal = pReal != nullptr ? pReal->GetXmlElement() : nullptr;
    if (pTemp == nullptr || pRoot == nullptr || pOriginal == nullptr || pOriginal->GetNumChildElement() == 0)
    {
        return true;
    }
    // The real account as reading it alone leaves it, beside the copy in the temporary document.
    CXmlElement* pRead = pRoot->CreateElement(*pOriginal, CXmlElement::eLAST_CHILD, CXmlElement::eNSDECLARE_OPTIMIZE,
                                              CXmlElement::eNSDECL_NEW_ELEMENT);
    if (pRead == nullptr)
    {
        return true;
    }
    CZezuzAccountSettings* pReadView = new (std::nothrow) CZezuzAccountSettings(this, m_mutex, *pRead);
    bool bEdited = true;
    if (pReadView != nullptr)
    {
        pReadView->ReadEveryValue();
        bEdited = RestoreUnedited(pTemp->GetXmlElement(), pRead, pOriginal);
        pReadView->Release();
    }
    static_cast<void>(pRead->Delete());
    return bEdited;
}

void CZezuzSettings::CommitTempAccount(CZezuzAccountSettings* pTemp)
{
    if (pTemp == nullptr)
    {
        return;
    }
    {
        CScopedLock lock(m_mutex);
        CXmlElement* pAccounts = Path("Accounts", nullptr);
        if (pAccounts != nullptr)
        {
            pAccounts->CreateElement(*pTemp->GetXmlElement(), CXmlElement::eLAST_CHILD,
                                     CXmlElement::eNSDECLARE_OPTIMIZE, CXmlElement::eNSDECL_NEW_ELEMENT);
        }
    }
    RemoveTempAccount(pTemp);
}

void CZezuzSettings::RemoveTempAccount(CZezuzAccountSettings* pTemp)
{
    CScopedLock lock(m_mutex);
    if (pTemp != nullptr)
    {
        pTemp->Release();
    }
    CXmlElement* pRoot = m_pTempAccounts != nullptr ? m_pTempAccounts->GetRootElement() : nullptr;
    if (pRoot != nullptr && pRoot->GetNumChildElement() != 0)
    {
        KeepViewsOf(m_pTempAccounts);
        m_pTempAccounts->DeleteRootElement();
        QvAssert(m_pTempAccounts->CreateRootElement(nullptr, nullptr, "Accounts") != nullptr);
    }
}

CZezuzAccountSettings* CZezuzSettings::AddAndCommitAccount()
{
    CScopedLock lock(m_mutex);
    CXmlElement* pAccounts = Path("Accounts", nullptr);
    if (pAccounts == nullptr)
    {
        return nullptr;
    }
    CXmlElement* pElement = Add(pAccounts, "Account", nullptr);
    return pElement != nullptr ? new (std::nothrow) CZezuzAccountSettings(this, m_mutex, *pElement) : nullptr;
}

void CZezuzSettings::RemoveAccount(CZezuzAccountSettings* pAccount)
{
    if (pAccount == nullptr)
    {
        return;
    }
    // Taken here as well: the engine reads the cached view from its own threads.
    CScopedLock lock(m_mutex);
    CXmlElement* pElement = pAccount->GetXmlElement();
    if (m_spActiveAccount != nullptr && m_spActiveAccount.Get() != pAccount &&
        m_spActiveAccount->GetXmlElement() == pElement)
    {
        m_spActiveAccount.Reset(nullptr);
    }
    ForgetKeptUnder(pElement);
    if (pElement != nullptr)
    {
        KeepViewsUnder(pElement);
        pElement->Delete();
    }
    if (pAccount == m_spActiveAccount.Get())
    {
        // The caller handed in the store's own reference (the active account it was given).
        static_cast<void>(m_spActiveAccount.Detach());
    }
    pAccount->Release();
}

// ---------------------------------------------------------------------------------------------
// Trace settings

CXmlElement* CZezuzSettings::FirstTraceNode(bool bCreate)
{
    CXmlElement* pRoot = m_pTraceSettings != nullptr ? m_pTraceSettings->GetRootElement() : nullptr;
    if (pRoot == nullptr)
    {
        return nullptr;
    }
    return bCreate ? CZezuzSettingsHelper::FindOrCreateElement(pRoot, 0, "Node", nullptr)
                   : pRoot->FindChildElement(nullptr, "Node", 0);
}

bool CZezuzSettings::IsTraceNodeDefined(const CString& rPath, CXmlElement** ppPathElement)
{
    CScopedLock lock(m_mutex);
    if (ppPathElement != nullptr)
    {
        *ppPathElement = nullptr;
    }
    for (CXmlElement* pNode = FirstTraceNode(true); pNode != nullptr; pNode = pNode->GetNextSibling())
    {
        if (pNode->GetName() == nullptr || strcmp(pNode->GetName(), "Node") != 0)
        {
            continue;
        }
        CXmlElement* pPath = CZezuzSettingsHelper::FindOrCreateElement(pNode, 0, "Path", nullptr);
        if (TextOf(pPath) == rPath)
        {
            if (ppPathElement != nullptr)
            {
                *ppPathElement = pPath;
            }
            return true;
        }
    }
    return false;
}

QvResult CZezuzSettings::AddTraceNode(const CString& rPath, bool bEnabled)
{
    CScopedLock lock(m_mutex);
    if (IsTraceNodeDefined(rPath, nullptr))
    {
        return resFE_DUPLICATE;
    }
    CXmlElement* pRoot = m_pTraceSettings->GetRootElement();
    CXmlElement* pNode = Add(pRoot, "Node", nullptr);
    Add(pNode, "Path", rPath.CStr());
    AddInt(pNode, "Enabled", bEnabled ? 1 : 0);
    Add(pNode, "ApplyRecursively", "1");
    return resS_OK;
}

void CZezuzSettings::GetTraceNodes(CVector<STraceNodeSetting>& rOut)
{
    CScopedLock lock(m_mutex);
    rOut.EraseAll();
    CXmlElement* pRoot = m_pTraceSettings != nullptr ? m_pTraceSettings->GetRootElement() : nullptr;
    if (pRoot == nullptr)
    {
        return;
    }
    if (pRoot->GetNumChildElement() != 0)
    {
        for (CXmlElement* pNode = pRoot->FindChildElement(nullptr, "Node", 0); pNode != nullptr;
             pNode = pNode->GetNextSibling())
        {
            if (pNode->GetName() == nullptr || strcmp(pNode->GetName(), "Node") != 0)
            {
                continue;
            }
            STraceNodeSetting st;
            st.strPath = TextOf(CZezuzSettingsHelper::FindOrCreateElement(pNode, 0, "Path", nullptr));
            st.bEnabled = ReadBool(CZezuzSettingsHelper::FindOrCreateElement(pNode, 0, "Enabled", nullptr));
            st.bApplyRecursively =
                ReadBool(CZezuzSettingsHelper::FindOrCreateElement(pNode, 0, "ApplyRecursively", nullptr));
            rOut.Append(st);
        }
    }
    if (rOut.GetSize() != uDEFAULT_TRACE_NODE_COUNT)
    {
        for (const SDefaultTraceNode& rst : g_astDefaultTraceNodes)
        {
            CString strPath(rst.pszPath);
            if (!IsTraceNodeDefined(strPath, nullptr))
            {
                AddTraceNode(strPath, rst.bEnabled);
            }
        }
    }
}

QvResult CZezuzSettings::SetTraceNodeState(const CString& rPath, bool bEnabled)
{
    CScopedLock lock(m_mutex);
    CXmlElement* pPath = nullptr;
    if (!IsTraceNodeDefined(rPath, &pPath) || pPath == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CXmlElement* pNode = pPath->GetParentElement();
    SetInt(CZezuzSettingsHelper::FindOrCreateElement(pNode, 0, "Enabled", nullptr), bEnabled ? 1 : 0);
    return resS_OK;
}

void CZezuzSettings::SetMaxTraceFileSize(uint32_t uBytes)
{
    CScopedLock lock(m_mutex);
    if (m_pTraceSettings == nullptr)
    {
        return;
    }
    SetUint(CZezuzSettingsHelper::FindOrCreateElement(m_pTraceSettings, "MaximumFileSizeKB", nullptr), uBytes / 1024);
}

uint32_t CZezuzSettings::GetMaxTraceFileSize()
{
    CScopedLock lock(m_mutex);
    if (m_pTraceSettings == nullptr)
    {
        return 0;
    }
    CXmlElement* pSize = CZezuzSettingsHelper::FindOrCreateElement(m_pTraceSettings, "MaximumFileSizeKB", nullptr);
    if (IsEmpty(pSize))
    {
        SetMaxTraceFileSize(2097152);
        return 2097152;
    }
    return ReadUint(pSize) * 1024;
}

CString CZezuzSettings::GetTraceSyslogIpAddress()
{
    CScopedLock lock(m_mutex);
    if (m_pTraceSettings == nullptr)
    {
        return CString();
    }
    return TextOf(CZezuzSettingsHelper::FindOrCreateElement(m_pTraceSettings, "SyslogAddress", nullptr));
}
