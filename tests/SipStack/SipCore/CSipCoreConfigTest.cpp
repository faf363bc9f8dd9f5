#include "SipStack/SipCore/CSipCoreConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"

namespace
{
// A thread object that can only take messages: no activation, no timers.
class CMessageOnlyThread : public CEComUnknown, public IMessageService
{
public:
    CMessageOnlyThread() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_IMessageService))
        {
            IMessageService* p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    QvResult PostMessage(IMessageServiceMgr*, bool, unsigned, CMarshaler*) override { return resFE_FAIL; }
};

bool HasLine(const std::string& rstrPart)
{
    for (const std::string& rLine : test_support::CTraceLines::Instance().Lines())
    {
        if (rLine.find(rstrPart) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

class CSipCoreConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore", true));
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipConnectionSvc::InitializeCSipConnectionSvc());
        ASSERT_EQ(resS_OK, CSipClientSocket::InitializeCSipClientSocket());
        ASSERT_EQ(resS_OK, CSipParserSvc::InitializeCSipParserSvc());
        ASSERT_EQ(resS_OK, CSipTlsContextFactory::InitializeCSipTlsContextFactory());
        ASSERT_EQ(resS_OK, CSipCoreConfig::InitializeCSipCoreConfig());
        m_pAsserts = new test_support::CAssertRecorder();
        for (IEComUnknown*& rpThread : m_apThreads)
        {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&rpThread)));
            Pump(rpThread);
        }
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
    }

    void TearDown() override
    {
        m_pConfig->ReleaseIfRef();
        CSipCoreConfig::FinalizeCSipCoreConfig();
        EXPECT_EQ(nullptr, g_pCoreThread);
        EXPECT_EQ(nullptr, g_pTransactionThread);
        EXPECT_EQ(nullptr, g_pTransportThread);
        for (IEComUnknown* pThread : m_apThreads)
        {
            Pump(pThread, 5);
            pThread->ReleaseIfRef();
        }
        CSipTlsContextFactory::FinalizeCSipTlsContextFactory();
        CSipParserSvc::FinalizeCSipParserSvc();
        CSipClientSocket::SetHandshakeValidator(nullptr, false);
        CSipClientSocket::FinalizeCSipClientSocket();
        CSipHeader::ms_bUseShortName = false;
        CSipConnectionSvc::InitializeCSipConnectionSvc();
        CSipTransaction::FinalizeCSipTransaction();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCServicingThread();
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    static void Pump(IEComUnknown* pThread, unsigned uTurns = 1)
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned i = 0; i < uTurns; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    static std::string UserAgentOfNewRequest()
    {
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        QvResult res = resS_OK;
        const CSipHeader* pHeader = pPacket->GetHeaderList().Get(eHDR_USER_AGENT, &res, 1);
        std::string str = "<none>";
        if (pHeader != nullptr)
        {
            CBlob blob;
            pHeader->Serialize(blob);
            str.assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        }
        pPacket->Release();
        return str;
    }

    ISipCoreConfig* m_pConfig = nullptr;
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};  // core, transport, resolver
    test_support::CAssertRecorder* m_pAsserts = nullptr;
};

TEST_F(CSipCoreConfigTest, ThreadSettersRefuseRepeatsAndThreadsLackingInterfaces)
{
    // Core thread: set once, refused the second time, the first one stays.
    EXPECT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
    EXPECT_EQ(m_apThreads[0], g_pCoreThread);
    EXPECT_EQ(m_apThreads[0], g_pTransactionThread);
    EXPECT_EQ(resFE_UNEXPECTED, m_pConfig->SetCoreThread(m_apThreads[1]));
    EXPECT_EQ(m_apThreads[0], g_pCoreThread);
    EXPECT_EQ(m_apThreads[0], g_pTransactionThread);

    // A thread object that only takes messages: both missing interfaces are named.
    CMessageOnlyThread* pPartial = new CMessageOnlyThread();  // created holding one reference
    test_support::CTraceLines::Instance().Clear();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->SetTransportThread(pPartial));
    EXPECT_TRUE(HasLine("must support IID_IActivationService interface"));
    EXPECT_TRUE(HasLine("must support IID_ITimerService interface"));
    EXPECT_FALSE(HasLine("must support IID_IMessageService interface"));
    EXPECT_EQ(nullptr, g_pTransportThread);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->SetDnsResolverThread(nullptr));
    EXPECT_EQ(nullptr, g_pResolverThread);
    pPartial->ReleaseIfRef();

    EXPECT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    EXPECT_EQ(resFE_UNEXPECTED, m_pConfig->SetTransportThread(m_apThreads[2]));
    EXPECT_EQ(resS_OK, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
    EXPECT_EQ(resFE_UNEXPECTED, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
    EXPECT_EQ(m_apThreads[2], g_pResolverThread);
}

TEST_F(CSipCoreConfigTest, PostedSettersNeedTheirThreadAndApplyTheValueThere)
{
    // Without the transaction thread nothing is posted and the value stays.
    EXPECT_EQ(resFE_FAIL, m_pConfig->SetT1(1000));
    EXPECT_EQ(500u, CSipTransaction::ms_uGlobalT1Ms);
    EXPECT_EQ(resFE_FAIL, m_pConfig->SetMaxPayloadSize(4096));
    EXPECT_TRUE(HasLine("cannot be posted to a NULL thread"));

    ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
    EXPECT_EQ(resS_OK, m_pConfig->SetT1(1000));
    EXPECT_EQ(1000u, CSipTransaction::ms_uGlobalT1Ms);
    EXPECT_EQ(resS_OK, m_pConfig->SetTimeoutTimer(64000));
    EXPECT_EQ(64000u, CSipTransaction::ms_uTimeoutTimerMs);
    EXPECT_EQ(resS_OK, m_pConfig->SetT1(500));
    EXPECT_EQ(resS_OK, m_pConfig->SetTimeoutTimer(32000));
}

TEST_F(CSipCoreConfigTest, ConnectionParametersRefusedByTheTransportReportTheRefusal)
{
    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    struct SCase
    {
        unsigned uTarget, uMax, uTimeoutSec;
        QvResult res;
    };
    const SCase aCases[] = {
        {10, 5, 32, 0xC001C400u},  // maximum below target
        {5, 50, 0, 0xC001C400u},   // no inactivity time-out
        {3, 3, 10, resS_OK},
    };
    for (const SCase& r : aCases)
    {
        test_support::CTraceLines::Instance().Clear();
        EXPECT_EQ(r.res, m_pConfig->SetConnectionParameters(r.uTarget, r.uMax, r.uTimeoutSec))
            << r.uTarget << "/" << r.uMax << "/" << r.uTimeoutSec;
        EXPECT_EQ(r.res != resS_OK, HasLine("Unable to set the connection parameters with these values"));
    }
}

TEST_F(CSipCoreConfigTest, ApplicationIdCarriesTheStackVersionUntilItIsTurnedOff)
{
    EXPECT_EQ("<none>", UserAgentOfNewRequest());
    // The version flag alone, before any id, sets no text.
    EXPECT_EQ(resS_OK, m_pConfig->AddStackVersionToId(true));
    EXPECT_EQ("<none>", UserAgentOfNewRequest());

    EXPECT_EQ(resS_OK, m_pConfig->SetApplicationId(CString("Probe"), nullptr));
    EXPECT_EQ("Probe Q7K SIP Stack/4.1.8.12", UserAgentOfNewRequest());
    EXPECT_EQ("Probe", std::string(CSipCoreConfig::ms_pstrServerId->CStr()));
    EXPECT_EQ(resS_OK, m_pConfig->AddStackVersionToId(false));
    EXPECT_EQ("Probe", UserAgentOfNewRequest());
    EXPECT_EQ(resS_OK, m_pConfig->AddStackVersionToId(true));
    EXPECT_EQ("Probe Q7K SIP Stack/4.1.8.12", UserAgentOfNewRequest());
    EXPECT_STREQ("4.1.8.12", m_pConfig->GetVersion());
}

TEST_F(CSipCoreConfigTest, TransportFindsTheOneTlsContextFactoryThroughTheConfiguration)
{
    // No transport thread: the factory cannot be asked for.
    ISipTlsContextFactory* pFactory = nullptr;
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->GetTlsContextFactory(pFactory));
    EXPECT_EQ(nullptr, pFactory);
    EXPECT_EQ(nullptr, GetSipTlsContextFactory());

    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    ISipTlsContextFactory* pFirst = GetSipTlsContextFactory();
    ISipTlsContextFactory* pSecond = GetSipTlsContextFactory();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(pFirst, pSecond);
    pFirst->ReleaseIfRef();
    pSecond->ReleaseIfRef();
}

TEST_F(CSipCoreConfigTest, ListeningOnPortZeroIsRefusedAtOnceEvenBeforeStartUp)
{
    void* opqListen = reinterpret_cast<void*>(1);
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pConfig->ListenA(reinterpret_cast<void*>(1), 0, eUDP, nullptr, nullptr, opqListen));
    EXPECT_EQ(nullptr, opqListen);
    EXPECT_TRUE(HasLine("Invalid argument."));
    EXPECT_EQ(resFE_INVALID_STATE,
              m_pConfig->ListenA(reinterpret_cast<void*>(1), 5060, eUDP, nullptr, nullptr, opqListen));
    EXPECT_TRUE(HasLine("The stack must be started first."));
}

QvResult AcceptingValidator(bool, bool, const CCertificateChain&, CString&)
{
    return resS_OK;
}

void Inspector(CSipPacketParser::SRawData*&)
{
}

void Modifier(CSipPacket&)
{
}

bool Combined(ESipHeaderType eType)
{
    return (g_astHeaderDescriptor[eType].uFlags & uHDRFLAG_SERIALIZE_COMBINED) != 0;
}

TEST_F(CSipCoreConfigTest, HeaderFormsApplyOnTheTransportThreadAndHeadersThatCannotBeCombinedAreRefused)
{
    ASSERT_TRUE(Combined(eHDR_ALLOW));
    EXPECT_EQ(resFE_FAIL, m_pConfig->SetCommaSeparatedHeader(eHDR_ALLOW, ISipCoreConfig::eSEPARATE_LINES));
    EXPECT_TRUE(Combined(eHDR_ALLOW)) << "nothing changes without the transport thread";
    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));

    struct SCase
    {
        ESipHeaderType eType;
        ISipCoreConfig::ECommaSeparatedHeaderConfig eConfig;
        QvResult res;
        bool bCombined;
    };
    const SCase aCases[] = {
        {eHDR_ALLOW, ISipCoreConfig::eSEPARATE_LINES, resS_OK, false},
        {eHDR_ALLOW, ISipCoreConfig::eCOMMA_SEPARATED, resS_OK, true},
        {eHDR_CALL_ID, ISipCoreConfig::eCOMMA_SEPARATED, resFE_FAIL, false},
    };
    for (const SCase& r : aCases)
    {
        test_support::CTraceLines::Instance().Clear();
        EXPECT_EQ(r.res, m_pConfig->SetCommaSeparatedHeader(r.eType, r.eConfig)) << r.eType;
        EXPECT_EQ(r.bCombined, Combined(r.eType)) << r.eType;
        EXPECT_EQ(r.res != resS_OK, HasLine("Header 'Call-ID' cannot be combined")) << r.eType;
    }
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pConfig->SetCommaSeparatedHeader(static_cast<ESipHeaderType>(uHEADER_TYPE_COUNT),
                                                 ISipCoreConfig::eCOMMA_SEPARATED));

    EXPECT_EQ(resS_OK, m_pConfig->SetHeaderFormPreference(ISipCoreConfig::eCOMPACT_FORM));
    EXPECT_TRUE(CSipHeader::ms_bUseShortName);
    EXPECT_EQ(resS_OK, m_pConfig->SetHeaderFormPreference(ISipCoreConfig::eLONG_FORM));
    EXPECT_FALSE(CSipHeader::ms_bUseShortName);
}

TEST_F(CSipCoreConfigTest, ParserAndSocketSettersReachTheTransport)
{
    // Refused before any posting, even without the transport thread.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->SetTlsSessionCacheMaxSize(0));
    // Not posted: the vector is freed here (the leak check sees it).
    CVector<CString>* pvecLost = new CVector<CString>();
    pvecLost->Append(CString("proxy-key"));
    EXPECT_EQ(resFE_FAIL, m_pConfig->SetUaResponseMultipleViasCheck(true, pvecLost));
    EXPECT_FALSE(CSipParserSvc::ms_bCheckMultipleVias);
    m_pConfig->SetCSeq64BitsSupport(true);
    EXPECT_FALSE(CSipParserSvc::ms_b64bitsSequenceNumberSupported);

    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    CVector<CString>* pvecKeys = new CVector<CString>();
    pvecKeys->Append(CString("proxy-key"));
    EXPECT_EQ(resS_OK, m_pConfig->SetUaResponseMultipleViasCheck(true, pvecKeys));
    EXPECT_TRUE(CSipParserSvc::ms_bCheckMultipleVias);
    EXPECT_EQ(pvecKeys, CSipParserSvc::ms_pvecstrProxyIds);
    // The parser's own refusal (an empty key) comes back, and the previous keys stay.
    CVector<CString>* pvecEmptyKey = new CVector<CString>();
    pvecEmptyKey->Append(CString());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->SetUaResponseMultipleViasCheck(false, pvecEmptyKey));
    EXPECT_EQ(pvecKeys, CSipParserSvc::ms_pvecstrProxyIds);

    EXPECT_EQ(resS_OK, m_pConfig->IgnoreTopViaSentByInReceivedResponses(true));
    EXPECT_TRUE(CSipParserSvc::ms_bIgnoreViaSentBy);
    EXPECT_EQ(resS_OK, m_pConfig->SetPacketInspectorCallback(&Inspector));
    EXPECT_EQ(resS_OK, m_pConfig->SetPacketModifierCallback(&Modifier));
    EXPECT_EQ(&Inspector, CSipParserSvc::ms_pfnTransportPacketInspector);
    EXPECT_EQ(&Modifier, CSipParserSvc::ms_pfnTransportPacketModifier);
    EXPECT_EQ(resS_OK, m_pConfig->SetPacketInspectorCallback(nullptr));
    EXPECT_EQ(nullptr, CSipParserSvc::ms_pfnTransportPacketInspector);
    m_pConfig->SetCSeq64BitsSupport(true);
    EXPECT_TRUE(CSipParserSvc::ms_b64bitsSequenceNumberSupported);
    EXPECT_TRUE(CSipCoreConfig::ms_b64bitsSequenceNumberSupported);

    EXPECT_EQ(resS_OK, m_pConfig->SetTlsSessionCacheMaxSize(7));
}

TEST_F(CSipCoreConfigTest, HandshakeValidatorAddsToTheBuiltInChecksEvenWhenAskedToOverrideThem)
{
    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    EXPECT_EQ(resS_OK, m_pConfig->SetHandshakeValidatorCallback(&AcceptingValidator, true));
    EXPECT_EQ(&AcceptingValidator, CSipClientSocket::ms_pfnHandshakeValidator);
    EXPECT_FALSE(CSipClientSocket::ms_bOverrideDefaultBehaviour);
    EXPECT_TRUE(HasLine("they are not overridden"));
    EXPECT_EQ(resS_OK, m_pConfig->SetHandshakeValidatorCallback(nullptr, false));
    EXPECT_EQ(nullptr, CSipClientSocket::ms_pfnHandshakeValidator);
}

TEST_F(CSipCoreConfigTest, PrincipalBufferGrowsAndIsRenewedOnlyWhenItHoldsMoreThanAsked)
{
    ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
    ASSERT_EQ(nullptr, g_pPrincipalBuffer);
    EXPECT_EQ(resS_OK, m_pConfig->SetPrincipalBufferSize(4096));
    ASSERT_NE(nullptr, g_pPrincipalBuffer);
    EXPECT_GE(g_pPrincipalBuffer->GetCapacity(), 4096u);

    // Smaller than the capacity of an empty buffer: the larger capacity stays.
    CBlob* pFirst = g_pPrincipalBuffer;
    EXPECT_EQ(resS_OK, m_pConfig->SetPrincipalBufferSize(100));
    EXPECT_EQ(pFirst, g_pPrincipalBuffer);
    EXPECT_GE(g_pPrincipalBuffer->GetCapacity(), 4096u);

    // Holding more bytes than asked: a new empty buffer of the asked size.
    const unsigned char auBytes[200] = {};
    ASSERT_EQ(resS_OK, g_pPrincipalBuffer->Append(auBytes, sizeof(auBytes)));
    EXPECT_EQ(resS_OK, m_pConfig->SetPrincipalBufferSize(150));
    EXPECT_EQ(0u, g_pPrincipalBuffer->GetSize());
    EXPECT_GE(g_pPrincipalBuffer->GetCapacity(), 150u);
}

TEST_F(CSipCoreConfigTest, ParserGrammarAcceptsOnlyAsciiCharactersAndTheEightSets)
{
    struct SCase
    {
        unsigned int uCharacter;
        int nSet;
        QvResult res;
    };
    const SCase aCases[] = {
        {'!', 0, resS_OK}, {127, 7, resS_OK}, {128, 0, resFE_INVALID_ARGUMENT}, {'!', 8, resFE_INVALID_ARGUMENT}};
    for (const SCase& r : aCases)
    {
        EXPECT_EQ(r.res, m_pConfig->UpdateParserGrammar(r.uCharacter, false, static_cast<CToken::ECharSet>(r.nSet)))
            << r.uCharacter << "/" << r.nSet;
    }
    EXPECT_FALSE(CToken::IsInCharSet('!', CToken::eCS_SIP_HEADER));
    EXPECT_EQ(resS_OK, m_pConfig->UpdateParserGrammar('!', true, CToken::eCS_SIP_HEADER));
    EXPECT_TRUE(CToken::IsInCharSet('!', CToken::eCS_SIP_HEADER));
}

TEST_F(CSipCoreConfigTest, OperationsOfAStartedStackAreRefusedBeforeStartUpAndGiveBackWhatTheyTook)
{
    // Without the core thread, then without a handle, then without the interface list: the
    // host-port is deleted each time (the leak check sees it).
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->ForceVisibleLocalAddress(reinterpret_cast<void*>(1), new CHostPort()));
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pConfig->ForceVisibleLocalAddress(nullptr, new CHostPort()));
    EXPECT_TRUE(HasLine("parameter is invalid."));
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->ForceVisibleLocalAddress(reinterpret_cast<void*>(1), new CHostPort()));
    EXPECT_TRUE(HasLine("The stack's network layer must be started first."));

    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->AddTransportObserverA(nullptr, ISipTransportObserver::eHIGH_PRIORITY));
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->RemoveTransportObserverA(nullptr));
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->SetSocketClosureType(ISocket::eCLOSE_FORCED));
    EXPECT_EQ(ISocket::eCLOSE_GRACEFUL, CSipCoreConfig::ms_eSocketClosure);
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->SetDefaultRegistrationContactMatchingType(1));
    EXPECT_EQ(nullptr, m_pConfig->GetNetworkInterfaceListInstance());
    EXPECT_EQ(nullptr, m_pConfig->GetPersistentConnectionList());
}

TEST_F(CSipCoreConfigTest, RefusesAggregation)
{
    IEComUnknown* pOuter = m_apThreads[0];
    IEComUnknown* pConfig = nullptr;
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              CreateEComInstance(&CLSID_CSipCoreConfig, pOuter, &IID_IEComUnknown, reinterpret_cast<void**>(&pConfig)));
    EXPECT_TRUE(HasLine("Forbidden delegation of CSipCoreConfig to pOuterIEComUnknown"));
}
}  // namespace
