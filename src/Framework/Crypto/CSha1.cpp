#include "Framework/Crypto/CSha1.h"

QvResult CSha1::SetState(const CHash* pOther)
{
    if (pOther == nullptr)
    {
        return resS_OK;
    }
    const CDigestOpenSsl* pOtherState = dynamic_cast<const CDigestOpenSsl*>(pOther);
    if (pOther->GetAlgorithm() != GetAlgorithm() || pOtherState == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return CopyStateFrom(*pOtherState);
}
