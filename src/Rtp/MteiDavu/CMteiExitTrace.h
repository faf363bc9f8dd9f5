// The exit line of an engine operation ("Class(%p)::OperationExit(%x)" at level 7), written with
// the result the operation returns through Return().
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

class CMteiExitTrace
{
public:
    CMteiExitTrace(STraceNode* pstNode, const char* pszClass, const void* pObject, const char* pszOperation)
        : m_pstNode(pstNode), m_pszClass(pszClass), m_pObject(pObject), m_pszOperation(pszOperation)
    {
    }
    CMteiExitTrace(const CMteiExitTrace&) = delete;
    CMteiExitTrace& operator=(const CMteiExitTrace&) = delete;

    QvResult Return(QvResult res) const;

private:
    STraceNode* m_pstNode;
    const char* m_pszClass;
    const void* m_pObject;
    const char* m_pszOperation;
};
