// Framework modules every resolver test relies on, started once for the whole binary in start-up
// order, and helpers shared by the test files.
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Resolver/ResolverTrace.h"
#include "ResolverTestSupport.h"
#include "support/FrameworkModules.h"

namespace
{
class CResolverEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_EQ(resS_OK, InitializeCCrypto());
        ASSERT_EQ(resS_OK, InitializeCSecurePrngTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCSecureSeedTarvoFw());
    }

    void TearDown() override
    {
        FinalizeCSecureSeedTarvoFw();
        FinalizeCSecurePrngTarvoFw();
        FinalizeCCrypto();
        test_support::FinalizeBaseModules();
    }
};

const ::testing::Environment* const gs_pEnvironment = ::testing::AddGlobalTestEnvironment(new CResolverEnvironment);
}  // namespace

namespace resolver_test
{
CDnsPacket::SRecord* MakeRecordWithoutData(const char* pszOwner, uint32_t uType, uint32_t uTtl)
{
    CDnsPacket::SRecord* pRecord = new CDnsPacket::SRecord();
    pRecord->strName = pszOwner;
    pRecord->uType = uType;
    pRecord->uTtl = uTtl;
    pRecord->uClass = CDnsPacket::ms_uCLASS_IN;
    return pRecord;
}

CDnsPacket::SRecord* MakeAddressRecord(const char* pszOwner, const char* pszAddress, uint32_t uTtl)
{
    CSocketAddr* pAddress = new CSocketAddr(pszAddress, 0);
    CDnsPacket::SRecord* pRecord = MakeRecordWithoutData(
        pszOwner, pAddress->GetFamily() == CSocketAddr::eINET ? CDnsPacket::ms_uTYPE_A : CDnsPacket::ms_uTYPE_AAAA,
        uTtl);
    pRecord->pvData = pAddress;
    return pRecord;
}

CDnsPacket::SRecord* MakeCnameRecord(const char* pszOwner, const char* pszTarget, uint32_t uTtl)
{
    CDnsPacket::SRecord* pRecord = MakeRecordWithoutData(pszOwner, CDnsPacket::ms_uTYPE_CNAME, uTtl);
    pRecord->pvData = new CString(pszTarget);
    return pRecord;
}

CDnsPacket::SRecord* MakeSrvRecord(const char* pszOwner, unsigned uPriority, unsigned uWeight, unsigned uPort,
                                   const char* pszTarget, uint32_t uTtl)
{
    CDnsPacket::SRecord* pRecord = MakeRecordWithoutData(pszOwner, CDnsPacket::ms_uTYPE_SRV, uTtl);
    CDnsPacket::SSrvRecordData* pSrv = new CDnsPacket::SSrvRecordData();
    pSrv->uPriority = static_cast<uint16_t>(uPriority);
    pSrv->uWeight = static_cast<uint16_t>(uWeight);
    pSrv->uPort = static_cast<uint16_t>(uPort);
    pSrv->strTarget = pszTarget;
    pRecord->pvData = pSrv;
    return pRecord;
}

CDnsPacket::SRecord* MakeNaptrRecord(const char* pszOwner, unsigned uOrder, unsigned uPreference, const char* pszFlags,
                                     const char* pszReplacement, uint32_t uTtl)
{
    CDnsPacket::SRecord* pRecord = MakeRecordWithoutData(pszOwner, CDnsPacket::ms_uTYPE_NAPTR, uTtl);
    CDnsPacket::SNaptrRecordData* pNaptr = new CDnsPacket::SNaptrRecordData();
    pNaptr->uOrder = static_cast<uint16_t>(uOrder);
    pNaptr->uPreference = static_cast<uint16_t>(uPreference);
    pNaptr->strFlags = pszFlags;
    pNaptr->strServices = "SIP+D2U";
    pNaptr->strReplacement = pszReplacement;
    pRecord->pvData = pNaptr;
    return pRecord;
}

CDnsPacket::SRecord* MakeSoaRecord(const char* pszOwner, uint32_t uMinimum, uint32_t uTtl)
{
    CDnsPacket::SRecord* pRecord = MakeRecordWithoutData(pszOwner, CDnsPacket::ms_uTYPE_SOA, uTtl);
    CDnsPacket::SSoaRecordData* pSoa = new CDnsPacket::SSoaRecordData();
    pSoa->strMName = "ns.example";
    pSoa->strRName = "admin.example";
    pSoa->uMinimum = uMinimum;
    pRecord->pvData = pSoa;
    return pRecord;
}

CDnsPacket* MakeResponse(const char* pszName, uint32_t uType)
{
    CDnsPacket* pPacket = new CDnsPacket();
    pPacket->m_uFlags1 = CDnsPacket::ms_uFLAG1_QR | CDnsPacket::ms_uFLAG1_RD;
    pPacket->m_lstpQuestion.Append(new CDnsPacket::SQuestion(pszName, uType, CDnsPacket::ms_uCLASS_IN));
    return pPacket;
}

std::vector<std::string> AddressTexts(const CList<CSocketAddr>& rlstAddresses)
{
    std::vector<std::string> vecTexts;
    for (const CSocketAddr* pAddress = rlstAddresses.GetFirst(); pAddress != nullptr;
         pAddress = rlstAddresses.GetNext(pAddress))
    {
        vecTexts.push_back(pAddress->GetAddress(false).CStr());
    }
    return vecTexts;
}
}  // namespace resolver_test
