/*
 * Hands SIP calls the voice engine endpoint that CAudioControl provides.
 */
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"

CSharedPtr<IEndpoint> CZezuzSipCall::AcquireEndpoint()
{
    return CAudioControl::GetEndpoint();
}
