// kavelo-vumo: the soft-phone program. It grows with the system: for now it starts what exists,
// traces to standard output and ends.
#include <stdio.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

namespace
{
STraceNode g_stKaveloVumo;

QvResult StartBasic()
{
    QvResult res = InitializeQvAssert();
    res = QvRGetWorstOf(res, InitializeResult());
    res = QvRGetWorstOf(res, InitializeQvTrace());
    res = QvRGetWorstOf(res, InitializeQvStringFormat());
    QvTraceRegisterNode(&g_stTraceRoot, &g_stAssert, "Assert");
    QvTraceRegisterNode(&g_stTraceRoot, &g_stKaveloVumo, "KaveloVumo");
    QvTraceEnableNode("/Assert", false);
    QvTraceEnableNode("/KaveloVumo", true);
    return res;
}

void StopBasic()
{
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stKaveloVumo);
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stAssert);
    FinalizeQvStringFormat();
    FinalizeQvTrace();
    FinalizeResult();
    FinalizeQvAssert();
}
} // namespace

int main()
{
    QvResult res = StartBasic();
    QvTrace4(0, &g_stKaveloVumo, "kavelo-vumo(static)::main-started");
    QvTrace4(0, &g_stKaveloVumo, "kavelo-vumo(static)::main-stopped");
    fflush(stdout);
    StopBasic();
    return QV_SUCCEEDED(res) ? 0 : 1;
}
