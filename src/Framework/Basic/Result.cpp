#include "Framework/Basic/Result.h"

const char g_szEMPTY_STRING[] = "";

QvResult QvRGetWorstOf(QvResult resA, QvResult resB)
{
    return QvRGetSeverity(resB) > QvRGetSeverity(resA) ? resB : resA;
}

const char* QvResultGetMsgStr(QvResult /*res*/)
{
    return g_szEMPTY_STRING;
}

QvResult InitializeResult()
{
    return resS_OK;
}

QvResult FinalizeResult()
{
    return resS_OK;
}
