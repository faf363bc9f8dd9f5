/*
 * Brings the SIP stack up and down as one ordered list of modules, shared by any number of
 * callers. Initialize counts its callers; the first one walks the module table upwards from the
 * framework in row 0, and Finalize walks it downwards again when the last caller leaves. A single
 * counter of finished rows drives both directions, so a failure halfway is undone by the same
 * Finalize that serves a normal shutdown. The trace tree is registered right after row 0 and
 * removed just before row 0 goes. The counters are plain statics without a lock, so calls must not
 * overlap.
 */
#include "SipStack/Startup/CSipStackInitializer.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/CSipDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipSymmetricUdpSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipCoreSvc/SipCoreSvcStackHooks.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTlsContextFactory.h"
#include "SipStack/SipTransport/SipTransportTrace.h"
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/CSipPrivacySvc.h"
#include "SipStack/SipUserAgent/CSipPublishSvc.h"
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"
#include "SipStack/SipUserAgent/CSipUaAssertedIdentitySvc.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"
#include "SipStack/SipCoreSvc/CSipCoreOutputControllingSvc.h"
#include "SipStack/SipUserAgent/CSipUpdateSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"
#include "SipStack/SipUserAgent/CSipReplacesSvc.h"
#include "SipStack/SipUserAgent/CSipGlareSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUacBye.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUacInvite.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUasBye.h"
#include "SipStack/SipUserAgent/CSipSessionTransactionUasInvite.h"
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/CSipTransferSvc07.h"

// Calls of Initialize not yet matched by Finalize. A failed Initialize takes its own call back, so
// its caller owes no Finalize.
unsigned CSipStackInitializer::ms_uInitCount = 0;
// Both the number of rows that are up and the index of the next row to start. With the value 5,
// rows 0 to 4 are up, row 5 is next on the way up and row 4 is next on the way down.
unsigned CSipStackInitializer::ms_uModulesInitCount = 0;
// Guards the trace tree against being registered or removed twice, since both methods can be
// reached more than once in a cycle.
bool CSipStackInitializer::ms_bTracingInitialized = false;
// When set, it is called with the row index and true before a row starts, and with false before it
// is finalized. A failing result on the way up counts as a failure of that row; on the way down
// the result is ignored.
CSipStackInitializer::PFNRowHook CSipStackInitializer::ms_pfnRowHook = nullptr;

namespace
{
// Gives the table a plain void function without arguments; any value the framework's call returns
// is dropped.
void FinalizeFramework()
{
    CFrameworkInitializer::Finalize();
}

// The same kind of adapter for the header definitions, which are started by a free function placed
// in the table directly.
void FinalizeHeaderDefinition()
{
    FinalizeCHeaderDefinition();
}

// Adapter for the TLS context factory's static finalizer.
void FinalizeTlsContextFactory()
{
    CSipTlsContextFactory::FinalizeCSipTlsContextFactory();
}

// The configuration reaches the core services, which sit above the core, through their hooks.
QvResult InitializeCoreConfig()
{
    // Only this step can fail the row; installing the hooks afterwards adds no result of its own.
    const QvResult res = CSipCoreConfig::InitializeCSipCoreConfig();
    if (QV_SUCCEEDED(res))
    {
        // Set as part of the configuration's row, which stands before the rows of the core
        // services, so the hooks are in place by the time those start. After a failure no hooks
        // are set, because the row then counts as not started.
        CSipCoreConfig::SetCoreSvcHooks(&GetSipCoreSvcStackHooks());
    }
    return res;
}

// Rows of classes that come with later parts of the stack (core services, user agent): each keeps its place in the table and fills its own step when its class exists.
QvResult NotYetPresent()
{
    // Success lets the loop count the row as up and go on, so the positions of the rows after it
    // do not shift.
    return resS_OK;
}

// The initializer's lines go to the framework's node, and only while the framework is up.
bool CanTrace()
{
    // The count is asked afresh on each call, so the answer follows the framework through both
    // walks. It guards the lines that can be reached when row 0 did not come up.
    return CFrameworkInitializer::GetInitializationCount() != 0;
}

// One link of the trace tree: a node, the node it hangs under and the name it gets there.
struct STreeRow
{
    // Has to be registered by an earlier row, except for g_stTraceRoot, which belongs to the
    // framework.
    STraceNode* pParent;
    // Identifies the place in the tree. Each node is entered by one row only, but may be the
    // parent of many.
    STraceNode* pNode;
    // Need not be unique: "FeatureECOM" occurs under many parents, and the node's address tells
    // them apart.
    const char* pszName;
};

// 96 nodes of classes that have none of their own yet
STraceNode gs_ast[96];

// Read from top to bottom, so a parent's row must come before the rows of its children. For
// example, gs_ast[16] is entered as CSipStatisticsSvc and the next row uses it as the parent of
// gs_ast[17]; swapped, the child would be registered under a node not yet in the tree. A class
// that gets a node of its own needs the change in its own row and in every row that names it as
// parent. A new row must not take a gs_ast index that another row already enters.
const STreeRow gs_astTREE[] = {
    {&g_stTraceRoot, &g_stSipStack, "SipStack"},
    {&g_stSipStack, &g_stSipStackSipCore, "SipCore"},
    {&g_stSipStack, &g_stSipStackSipCoreSvc, "SipCoreSvc"},
    {&g_stSipStack, &g_stSipStackSipUserAgent, "SipUserAgent"},
    {&g_stSipStack, &g_stSipStackSipTransaction, "SipTransaction"},
    {&g_stSipStack, &g_stSipStackSipTransport, "SipTransport"},
    {&g_stSipStack, &gs_ast[2], "SipProxy"},
    {&g_stSipStack, &g_stSipStackSipParser, "SipParser"},
    {&g_stSipStackSipCore, &gs_ast[3], "CSipForkedDialogGrouper"},
    {&g_stSipStackSipCore, &g_stSipCoreCSipContext, "CSipContext"},
    {&g_stSipCoreCSipContext, &gs_ast[4], "FeatureECOM"},
    {&g_stSipStackSipCore, &gs_ast[5], "CSipDialogMatcherList"},
    {&g_stSipStackSipCore, &gs_ast[6], "CSipReqCtxConnectionSvc"},
    {&g_stSipStackSipCore, &g_stSipStackSipCoreCSipCoreConfig, "CSipCoreConfig"},
    {&g_stSipStackSipCoreCSipCoreConfig, &g_stSipStackSipCoreCSipCoreConfigFeatureECOM, "FeatureECOM"},
    {&g_stSipStackSipCore, &gs_ast[7], "CSipEntity"},
    {&g_stSipStackSipCore, &gs_ast[8], "CSipReqCtxCoreSvc"},
    {&g_stSipStackSipCore, &g_stSipCoreCSipCoreEventList, "CSipCoreEventList"},
    {&g_stSipStackSipCore, &gs_ast[9], "CSipNetworkInterfaceList"},
    {&g_stSipStackSipCore, &g_stSipCoreCSipRequestContext, "CSipRequestContext"},
    {&g_stSipCoreCSipRequestContext, &gs_ast[11], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreCSipPersistentConnectionList, "CSipPersistentConnectionList"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreCSipPersistentConnectionSvc, "CSipPersistentConnectionSvc"},
    {&g_stSipCoreCSipPersistentConnectionSvc, &gs_ast[14], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &gs_ast[15], "CSipStatisticsContainer"},
    {&g_stSipStackSipCoreSvc, &gs_ast[16], "CSipStatisticsSvc"},
    {&gs_ast[16], &gs_ast[17], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &gs_ast[18], "CSipStatisticsReqCtxSvc"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipConnectionBlacklist, "CSipConnectionBlacklist"},
    {&g_stSipCoreSvcCSipConnectionBlacklist, &gs_ast[20], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &gs_ast[21], "CSipConnectionBlacklistSvc"},
    {&gs_ast[21], &gs_ast[22], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipDestinationSelectionSvc, "CSipDestinationSelectionSvc"},
    {&g_stSipStackSipCoreSvc, &gs_ast[24], "CReqCtxSipDestinationSelectionSvc   "},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCServerLocator, "CServerLocator"},
    {&g_stSipStackSipCoreSvc, &gs_ast[26], "CSipReqCtxServerLocationSvc"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreSvcCSipServerLocationSvc, "CSipServerLocationSvc"},
    {&g_stSipCoreSvcCSipServerLocationSvc, &gs_ast[28], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreCSipViaManagementSvc, "CSipViaManagementSvc"},
    {&g_stSipStackSipCoreSvc, &gs_ast[30], "CSipCoreOutputControllingSvc"},
    {&gs_ast[30], &gs_ast[31], "FeatureECOM"},
    {&g_stSipStackSipCoreSvc, &g_stSipCoreCSipSymmetricUdpSvc, "CSipSymmetricUdpSvc"},
    {&g_stSipCoreCSipSymmetricUdpSvc, &gs_ast[33], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipNotifierSvc, "CSipNotifierSvc"},
    {&g_stSipUserAgentCSipNotifierSvc, &gs_ast[35], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipClientSvc, "CSipClientSvc"},
    {&g_stSipUserAgentCSipClientSvc, &gs_ast[37], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipPrivacySvc, "CSipPrivacySvc"},
    {&g_stSipUserAgentCSipPrivacySvc, &gs_ast[39], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipDigestClientAuthSvc, "CSipDigestClientAuthSvc"},
    {&g_stSipUserAgentCSipDigestClientAuthSvc, &gs_ast[41], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipPublishSvc, "CSipPublishSvc"},
    {&g_stSipUserAgentCSipPublishSvc, &gs_ast[43], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGenericSvc, "CSipGenericSvc"},
    {&g_stSipUserAgentCSipGenericSvc, &gs_ast[45], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &gs_ast[46], "CSipGenericReqCtxCoreSvc"},
    {&gs_ast[46], &gs_ast[47], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRedirectionSvc, "CSipRedirectionSvc"},
    {&g_stSipUserAgentCSipRedirectionSvc, &gs_ast[49], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGlareSvc, "CSipGlareSvc"},
    {&g_stSipUserAgentCSipGlareSvc, &gs_ast[51], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRefereeSvc, "CSipRefereeSvc"},
    {&g_stSipUserAgentCSipRefereeSvc, &gs_ast[53], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSubscriberSvc, "CSipSubscriberSvc"},
    {&g_stSipUserAgentCSipSubscriberSvc, &gs_ast[55], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReferrerSvc, "CSipReferrerSvc"},
    {&g_stSipUserAgentCSipReferrerSvc, &gs_ast[57], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRegistrationSvc, "CSipRegistrationSvc"},
    {&g_stSipUserAgentCSipRegistrationSvc, &gs_ast[59], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipTransferSvc07, "CSipTransferSvc07"},
    {&g_stSipUserAgentCSipTransferSvc07, &gs_ast[61], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReliableProvisionalResponseSvc,
     "CSipReliableProvisionalResponseSvc"},
    {&g_stSipUserAgentCSipReliableProvisionalResponseSvc, &gs_ast[63], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUaAssertedIdentitySvc, "CSipUaAssertedIdentitySvc"},
    {&g_stSipUserAgentCSipUaAssertedIdentitySvc, &gs_ast[65], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReplacesSvc, "CSipReplacesSvc"},
    {&g_stSipUserAgentCSipReplacesSvc, &gs_ast[67], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUpdateSvc, "CSipUpdateSvc"},
    {&g_stSipUserAgentCSipUpdateSvc, &gs_ast[69], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionSvc, "CSipSessionSvc"},
    {&g_stSipUserAgentCSipSessionSvc, &gs_ast[71], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionTransaction, "CSipSessionTransaction"},
    {&g_stSipStackSipUserAgent, &gs_ast[73], "CSipSessionTransactionUacBye"},
    {&gs_ast[73], &gs_ast[74], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &gs_ast[75], "CSipSessionTransactionUacInvite"},
    {&gs_ast[75], &gs_ast[76], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &gs_ast[77], "CSipSessionTransactionUasBye"},
    {&gs_ast[77], &gs_ast[78], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &gs_ast[79], "CSipSessionTransactionUasInvite"},
    {&gs_ast[79], &gs_ast[80], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc, "CSipAutomaticAnswererReqCtxSvc"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUserAgentSvc, "CSipUserAgentSvc"},
    {&g_stSipUserAgentCSipUserAgentSvc, &gs_ast[83], "FeatureECOM"},
    {&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionTimerSvc, "CSipSessionTimerSvc"},
    {&g_stSipUserAgentCSipSessionTimerSvc, &gs_ast[85], "FeatureECOM"},
    {&g_stSipStackSipTransaction, &gs_ast[86], "CSipClientInviteTransaction"},
    {&g_stSipStackSipTransaction, &gs_ast[87], "CSipServerInviteTransaction"},
    {&g_stSipStackSipTransaction, &g_stSipTransactionCSipTransaction, "CSipTransaction"},
    {&g_stSipStackSipTransaction, &gs_ast[88], "CSipClientNonInviteTransaction"},
    {&g_stSipStackSipTransaction, &gs_ast[89], "CSipServerNonInviteTransaction"},
    {&g_stSipStackSipTransaction, &g_stSipTransactionCSipTransactionMgr, "CSipTransactionMgr"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipClientSocket, "CSipClientSocket"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipParserSvc, "CSipParserSvc"},
    {&g_stSipStackSipTransport, &gs_ast[90], "CSipSpirallingSvc"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipTransportSvc, "CSipTransportSvc"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipConnectionSvc, "CSipConnectionSvc"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipServerSocket, "CSipServerSocket"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipTlsContextFactory, "CSipTlsContextFactory"},
    {&g_stSipStackSipTransport, &g_stSipStackSipTransportCSipTransportTools, "CSipTransportTools"},
    {&g_stSipStackSipTransport, &gs_ast[91], "CSipPacket"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipTransportMgr, "CSipTransportMgr"},
    {&g_stSipStackSipTransport, &gs_ast[92], "CSocketFactory"},
    {&g_stSipStackSipTransport, &g_stSipTransportCSipDefaultDataLogger, "CSipDefaultDataLogger"},
    {&gs_ast[2], &gs_ast[93], "CSipProxyConfig"},
    {&gs_ast[2], &gs_ast[94], "CSipProxyHelper"},
    {&g_stSipStackSipParser, &g_stSipStackSipParserCDate, "CDate"},
    {&g_stSipStackSipParser, &gs_ast[95], "CSipHeader"},
};
}  // namespace

// One row per line, whatever its length.
// clang-format off
const CSipStackInitializer::SModule CSipStackInitializer::ms_astMODULES[uMODULE_COUNT] = {
    {&CFrameworkInitializer::Initialize, &FinalizeFramework, "Framework"},
    {&InitializeCSipAsyncSocketFactoryConfigurationMgr, &FinalizeCSipAsyncSocketFactoryConfigurationMgr, "CSipAsyncSocketFactoryConfigurationMgr"},
    {&InitializeCHeaderDefinition, &FinalizeHeaderDefinition, "CHeaderDefinition"},
    {&CSipHeader::InitializeCSipHeader, nullptr, "CSipHeader"},
    {&CSipClientSocket::InitializeCSipClientSocket, &CSipClientSocket::FinalizeCSipClientSocket, "CSipClientSocket"},
    {&CSipConnectionSvc::InitializeCSipConnectionSvc, nullptr, "CSipConnectionSvc"},
    {&CSipPacket::InitializeCSipPacket, &CSipPacket::FinalizeCSipPacket, "CSipPacket"},
    {&CSipParserSvc::InitializeCSipParserSvc, &CSipParserSvc::FinalizeCSipParserSvc, "CSipParserSvc"},
    {&CSipServerSocket::InitializeCSipServerSocket, nullptr, "CSipServerSocket"},
    {&CSipTlsContextFactory::InitializeCSipTlsContextFactory, &FinalizeTlsContextFactory, "CSipTlsContextFactory"},
    {&NotYetPresent, nullptr, "CSipTransportMgr"},
    {&CSipServerInviteTransaction::InitializeCSipServerInviteTransaction, &CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction, "CSipServerInviteTransaction"},
    {&CSipTransaction::InitializeCSipTransaction, &CSipTransaction::FinalizeCSipTransaction, "CSipTransaction"},
    {&CSipContext::InitializeCSipContext, &CSipContext::FinalizeCSipContext, "CSipContext"},
    {&InitializeCoreConfig, &CSipCoreConfig::FinalizeCSipCoreConfig, "CSipCoreConfig"},
    {&CSipEntity::InitializeCSipEntity, nullptr, "CSipEntity"},
    {&CSipRequestContext::InitializeCSipRequestContext, &CSipRequestContext::FinalizeCSipRequestContext, "CSipRequestContext"},
    {&CServerLocator::InitializeCServerLocator, nullptr, "CServerLocator"},
    {&CSipConnectionBlacklistSvc::InitializeCSipConnectionBlacklistSvc, &CSipConnectionBlacklistSvc::FinalizeCSipConnectionBlacklistSvc, "CSipConnectionBlacklistSvc"},
    {&CSipCoreOutputControllingSvc::InitializeCSipCoreOutputControllingSvc, &CSipCoreOutputControllingSvc::FinalizeCSipCoreOutputControllingSvc, "CSipCoreOutputControllingSvc"},
    {&CSipPersistentConnectionList::InitializeCSipPersistentConnectionList, nullptr, "CSipPersistentConnectionList"},
    {&CSipPersistentConnectionSvc::InitializeCSipPersistentConnectionSvc, &CSipPersistentConnectionSvc::FinalizeCSipPersistentConnectionSvc, "CSipPersistentConnectionSvc"},
    {&CSipServerLocationSvc::InitializeCSipServerLocationSvc, &CSipServerLocationSvc::FinalizeCSipServerLocationSvc, "CSipServerLocationSvc"},
    {&CSipSymmetricUdpSvc::InitializeCSipSymmetricUdpSvc, &CSipSymmetricUdpSvc::FinalizeCSipSymmetricUdpSvc, "CSipSymmetricUdpSvc"},
    {&CSipStatisticsSvc::InitializeCSipStatisticsSvc, &CSipStatisticsSvc::FinalizeCSipStatisticsSvc, "CSipStatisticsSvc"},
    {&CSipStatisticsContainer::InitializeCSipStatisticsContainer, &CSipStatisticsContainer::FinalizeCSipStatisticsContainer, "CSipStatisticsContainer"},
    {&CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc, &CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc, "CSipDigestClientAuthSvc"},
    {&CSipGenericSvc::InitializeCSipGenericSvc, &CSipGenericSvc::FinalizeCSipGenericSvc, "CSipGenericSvc"},
    {&CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc, &CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc, "CSipGenericReqCtxCoreSvc"},
    {&CSipGlareSvc::InitializeCSipGlareSvc, &CSipGlareSvc::FinalizeCSipGlareSvc, "CSipGlareSvc"},
    {&CSipNotifierSvc::InitializeCSipNotifierSvc, &CSipNotifierSvc::FinalizeCSipNotifierSvc, "CSipNotifierSvc"},
    {&CSipPrivacySvc::InitializeCSipPrivacySvc, &CSipPrivacySvc::FinalizeCSipPrivacySvc, "CSipPrivacySvc"},
    {&CSipRedirectionSvc::InitializeCSipRedirectionSvc, &CSipRedirectionSvc::FinalizeCSipRedirectionSvc, "CSipRedirectionSvc"},
    {&CSipRefereeSvc::InitializeCSipRefereeSvc, &CSipRefereeSvc::FinalizeCSipRefereeSvc, "CSipRefereeSvc"},
    {&CSipReferrerSvc::InitializeCSipReferrerSvc, &CSipReferrerSvc::FinalizeCSipReferrerSvc, "CSipReferrerSvc"},
    {&CSipRegistrationSvc::InitializeCSipRegistrationSvc, &CSipRegistrationSvc::FinalizeCSipRegistrationSvc, "CSipRegistrationSvc"},
    {&CSipPublishSvc::InitializeCSipPublishSvc, &CSipPublishSvc::FinalizeCSipPublishSvc, "CSipPublishSvc"},
    {&CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc, &CSipReliableProvisionalResponseSvc::FinalizeCSipReliableProvisionalResponseSvc, "CSipReliableProvisionalResponseSvc"},
    {&CSipReplacesSvc::InitializeCSipReplacesSvc, &CSipReplacesSvc::FinalizeCSipReplacesSvc, "CSipReplacesSvc"},
    {&CSipSessionSvc::InitializeCSipSessionSvc, &CSipSessionSvc::FinalizeCSipSessionSvc, "CSipSessionSvc"},
    {&CSipSessionTransactionUacBye::InitializeCSipSessionTransactionUacBye, &CSipSessionTransactionUacBye::FinalizeCSipSessionTransactionUacBye, "CSipSessionTransactionUacBye"},
    {&CSipSessionTransactionUacInvite::InitializeCSipSessionTransactionUacInvite, &CSipSessionTransactionUacInvite::FinalizeCSipSessionTransactionUacInvite, "CSipSessionTransactionUacInvite"},
    {&CSipSessionTransactionUasBye::InitializeCSipSessionTransactionUasBye, &CSipSessionTransactionUasBye::FinalizeCSipSessionTransactionUasBye, "CSipSessionTransactionUasBye"},
    {&CSipSessionTransactionUasInvite::InitializeCSipSessionTransactionUasInvite, &CSipSessionTransactionUasInvite::FinalizeCSipSessionTransactionUasInvite, "CSipSessionTransactionUasInvite"},
    {&CSipSessionTimerSvc::InitializeCSipSessionTimerSvc, &CSipSessionTimerSvc::FinalizeCSipSessionTimerSvc, "CSipSessionTimerSvc"},
    {&CSipSubscriberSvc::InitializeCSipSubscriberSvc, &CSipSubscriberSvc::FinalizeCSipSubscriberSvc, "CSipSubscriberSvc"},
    {&CSipTransferSvc07::InitializeCSipTransferSvc07, &CSipTransferSvc07::FinalizeCSipTransferSvc07, "CSipTransferSvc07"},
    {&CSipUaAssertedIdentitySvc::InitializeCSipUaAssertedIdentitySvc, &CSipUaAssertedIdentitySvc::FinalizeCSipUaAssertedIdentitySvc, "CSipUaAssertedIdentitySvc"},
    {&CSipUpdateSvc::InitializeCSipUpdateSvc, &CSipUpdateSvc::FinalizeCSipUpdateSvc, "CSipUpdateSvc"},
    {&CSipUserAgentSvc::InitializeCSipUserAgentSvc, &CSipUserAgentSvc::FinalizeCSipUserAgentSvc, "CSipUserAgentSvc"},
    {&CSipDestinationSelectionSvc::InitializeCSipDestinationSelectionSvc, &CSipDestinationSelectionSvc::FinalizeCSipDestinationSelectionSvc, "CSipDestinationSelectionSvc"},
    {&CSipViaManagementSvc::InitializeCSipViaManagementSvc, &CSipViaManagementSvc::FinalizeCSipViaManagementSvc, "CSipViaManagementSvc"},
};
// clang-format on

QvResult CSipStackInitializer::Initialize()
{
    // The count goes up before anything is started, and for every caller. Later callers get
    // success at once and start nothing, but each of them still owes one Finalize.
    if (ms_uInitCount++ != 0)
    {
        return resS_OK;
    }
    QvResult res = resS_OK;
    // Cleared only when row 0 fails, so that neither the Enter line nor the loop runs after that.
    bool bRun = true;
    // Row 0, the framework, is taken out of the loop because the loop traces each module before
    // starting it, and tracing needs the framework. This is why the framework has to remain the
    // first row of the table.
    if (ms_uModulesInitCount == 0)
    {
        // The hook is asked before the framework is started here, so it cannot rely on this call
        // having brought the framework up. If it fails, the framework's own step is not run at
        // all.
        res = ms_pfnRowHook != nullptr ? ms_pfnRowHook(0, true) : resS_OK;
        if (QV_SUCCEEDED(res))
        {
            res = ms_astMODULES[0].m_pfnInitialize();
        }
        if (QV_FAILED(res))
        {
            // No row is up yet, so this only takes the caller count from 1 back to 0. The next
            // Initialize then starts over instead of reporting success for a stack that is not
            // there.
            Finalize();
            bRun = false;
        }
        else
        {
            // Set to 1 directly: row 0 is done and the loop below continues with row 1.
            ms_uModulesInitCount = 1;
            if (!ms_bTracingInitialized)
            {
                // Placed between the framework and the first stack module, so the stack's nodes
                // are already in the tree while rows 1 and up run their own steps.
                RegisterTracingNodes();
            }
        }
    }
    if (bRun && CanTrace())
    {
        QvTrace8(0, &g_stFramework, "CSipStackInitializer(static)::Initialize()-Enter");
    }
    // The test of res is what ends the loop after a failure. By then Finalize has put the row
    // counter back to 0, and the counter alone would send the loop round again from the framework.
    while (bRun && QV_SUCCEEDED(res) && ms_uModulesInitCount < uMODULE_COUNT)
    {
        // Copied before the step runs, so the hook and the table lookup work with the same row.
        const unsigned uRow = ms_uModulesInitCount;
        const SModule& rModule = ms_astMODULES[uRow];
        // An array declared with uMODULE_COUNT entries still compiles when rows are lacking, and
        // its last entries are then null. The assertion is aimed at such a gap and at a row
        // entered without an initializer or a name.
        QvAssert(rModule.m_pfnInitialize != nullptr && rModule.m_pszName != nullptr);
        // Written before the step, so the last such line in the log names the module that was
        // being started. No check for the framework is needed, because the loop is entered only
        // with row 0 up.
        QvTrace4(0, &g_stFramework, "CSipStackInitializer(static)::Initialize-Initializing module: \"%s\"",
                 rModule.m_pszName);
        // Asked first, so a failing hook keeps the module's step from running, and the row is then
        // treated like a module that failed by itself.
        res = ms_pfnRowHook != nullptr ? ms_pfnRowHook(uRow, true) : resS_OK;
        if (QV_SUCCEEDED(res))
        {
            res = rModule.m_pfnInitialize();
        }
        if (QV_SUCCEEDED(res))
        {
            // Counts the row only after its step succeeded. A failing row is therefore never
            // finalized and has to clean up after itself.
            ++ms_uModulesInitCount;
        }
        else
        {
            // Written before Finalize, which takes the framework down and with it the means to
            // trace.
            QvTrace2(0, &g_stFramework,
                     "CSipStackInitializer(static)::Initialize-ERROR: Failed to initialize module: \"%s\"",
                     rModule.m_pszName);
            // The caller count is 1 at this point, so this call runs the full walk down. If row 4
            // fails, the row counter is 4 and rows 3, 2, 1 and 0 are undone in that order; row 3
            // has no finalizer and is merely passed.
            Finalize();
        }
    }
    // Also after a failure: the order table never stays half set.
    QvSetDefaultHeaderOrder();
    // Either the failure that stopped the walk or the result of the last row, which may be a
    // success code other than resS_OK.
    return res;
}

// Undoes one Initialize. The rows go down in the reverse of the order in which they came up, so a
// module can still use the ones that stand before it in the table while it is being finalized.
void CSipStackInitializer::Finalize()
{
    // A surplus call ends here. Without this test the unsigned count would wrap from 0 to its
    // largest value, and the next Initialize would take the stack for running.
    if (ms_uInitCount == 0)
    {
        return;
    }
    // Other callers still use the stack, so nothing is taken down. After three calls of
    // Initialize, the first two calls of Finalize stop here and the third goes on.
    if (--ms_uInitCount != 0)
    {
        return;
    }
    // Runs over the rows that are really up, whether that is the whole table or the part reached
    // before a failure. With none up it does nothing.
    while (ms_uModulesInitCount != 0)
    {
        // Lowered before use, because the counter points one past the last row that is up: a value
        // of 5 gives row 4. The row is thus no longer counted as up while its finalizer runs.
        const unsigned uRow = --ms_uModulesInitCount;
        const SModule& rModule = ms_astMODULES[uRow];
        if (uRow == 0)
        {
            // Tracing goes with the framework: the stack's nodes leave before it.
            UnregisterTracingNodes();
        }
        // Still true for row 0 as a rule, since its finalizer comes further down, so the
        // framework's own line is written too.
        if (CanTrace())
        {
            QvTrace4(0, &g_stFramework, "CSipStackInitializer(static)::Finalize-Finalizing module: \"%s\"",
                     rModule.m_pszName);
        }
        // Called also for rows without a finalizer, so the hook sees every row that goes down. The
        // row that failed in Initialize is not among them.
        if (ms_pfnRowHook != nullptr)
        {
            ms_pfnRowHook(uRow, false);
        }
        // Null in the table means that the row has no step on the way down.
        if (rModule.m_pfnFinalize != nullptr)
        {
            rModule.m_pfnFinalize();
        }
    }
    // Returns at once when row 0 has already removed the nodes in the loop, and also when row 0
    // never came up and nothing was registered.
    UnregisterTracingNodes();
}

// Enters the tree of this file first and the packages' nodes after it, so that the shared parents,
// the SIP stack's node above all, exist before the packages hang their nodes under them.
void CSipStackInitializer::RegisterTracingNodes()
{
    if (ms_bTracingInitialized)
    {
        return;
    }
    for (const STreeRow& rRow : gs_astTREE)
    {
        // The result is not looked at: a node that cannot be registered costs only trace output
        // and must not stop the stack from starting.
        QvTraceRegisterNode(rRow.pParent, rRow.pNode, rRow.pszName);
    }
    // The packages' own nodes that the tree above does not name; those it names are already in.
    RegisterSipStackTraceNodes();
    RegisterSipTransportTraceNodes();
    RegisterSipTransactionTraceNodes();
    RegisterSipCoreTraceNodes();
    RegisterSipCoreSvcTraceNodes();
    RegisterSipConnectionSvcTraceNodes();
    // Relies on the SIP stack's node being in the tree already, which the first row of the table
    // has seen to. Its result is dropped like those above.
    RegisterSipUserAgentTraceNodes();
    // Set whatever the single registrations returned, so even a partly built tree is removed
    // later.
    ms_bTracingInitialized = true;
}

void CSipStackInitializer::UnregisterTracingNodes()
{
    // Makes the call harmless when there is nothing to remove; Finalize depends on this, as it
    // calls here from inside the loop and again after it.
    if (!ms_bTracingInitialized)
    {
        return;
    }
    // One call at the top, for the link between the trace root and the SIP stack's node. It has to
    // come while the framework is still up, since the root is the framework's.
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stSipStack);
    // Lets the next Initialize register the whole tree again after a complete shutdown.
    ms_bTracingInitialized = false;
}
