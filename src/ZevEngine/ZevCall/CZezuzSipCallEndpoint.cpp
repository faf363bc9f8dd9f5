#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"

CSharedPtr<IEndpoint> CZezuzSipCall::AcquireEndpoint()
{
    return CSharedPtr<IEndpoint>();
}
