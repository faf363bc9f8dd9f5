// What a call asks of its manager. GetConnectedApType may be read from any thread.
#pragma once

#include "ZevEngine/ZevCall/ZezuzNetworkTypes.h"

class IZezuzDualModeCallManager
{
public:
    virtual bool IsGsmNetworkAvailable() = 0;
    virtual bool IsGsmRoaming() = 0;
    virtual EAPType GetConnectedApType() = 0;
    virtual unsigned GetCurrentCallCount() const = 0;
    virtual ~IZezuzDualModeCallManager() {}
};
