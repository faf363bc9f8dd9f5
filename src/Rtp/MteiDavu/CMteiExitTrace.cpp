#include "Rtp/MteiDavu/CMteiExitTrace.h"

QvResult CMteiExitTrace::Return(QvResult res) const
{
    QvTrace7(0, m_pstNode, "%s(%p)::%sExit(%x)", m_pszClass, m_pObject, m_pszOperation, static_cast<unsigned>(res));
    return res;
}
