#include "Framework/Tls/TlsTrace.h"

STraceNode g_stFrameworkTls;
STraceNode g_stFrameworkTlsCAsyncTlsServerSocketBase;
STraceNode g_stFrameworkTlsCAsyncTlsServerSocket;
STraceNode g_stFrameworkTlsCAsyncTlsSocket;
STraceNode g_stFrameworkTlsCAsyncTlsSocketBase;
STraceNode g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr;
STraceNode g_stFrameworkTlsCTlsContext;
STraceNode g_stFrameworkTlsCTlsSession;
STraceNode g_stFrameworkTlsCTlsSessionOpenSsl;
STraceNode g_stFrameworkTlsCTlsSessionNokaraSs;

void QvTlsRegisterTraceNodes(STraceNode* pstFramework)
{
    QvTraceRegisterNode(pstFramework, &g_stFrameworkTls, "Tls");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCAsyncTlsServerSocketBase, "CAsyncTlsServerSocketBase");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCAsyncTlsServerSocket, "CAsyncTlsServerSocket");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr,
                        "CTlsSocketFactoryCreationMgr");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCTlsContext, "CTlsContext");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCTlsSession, "CTlsSession");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCTlsSessionOpenSsl, "CTlsSessionOpenSsl");
    QvTraceRegisterNode(&g_stFrameworkTls, &g_stFrameworkTlsCTlsSessionNokaraSs, "CTlsSessionNokaraSs");
}

void QvTlsUnregisterTraceNodes(STraceNode* pstFramework)
{
    // Unregistering a node also unregisters its children.
    QvTraceUnregisterNode(pstFramework, &g_stFrameworkTls);
}
