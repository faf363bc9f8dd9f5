// Values the network side of the phone engine reports: why the SIP network went away, what
// became of the registration, and how the current access point is connected.
#pragma once

#include <stdint.h>

enum ETerminationReason : int32_t
{
    eDISCONNECT_NONE = 0,
    eDISCONNECT_FINALIZE = 1,
    eDISCONNECT_UNREGISTER = 2,
    eDISCONNECT_REGISTRATION_FAILED = 3,
    eDISCONNECT_REGISTER_NO_RESPONSE = 4,
    eDISCONNECT_RESET = 5,
    eDISCONNECT_RESET_KEEP_CONNECTION = 6,
    eDISCONNECT_NO_LOCAL_ADDRESS = 7,
    eDISCONNECT_AP_LOST = 8,
    eDISCONNECT_SERVER_FAILED = 9,
    eDISCONNECT_NO_AP_REACHABILITY_LOST = 11,
    eDISCONNECT_INTERFACE_FAILED = 12,
    eDISCONNECT_REQUESTED = 13,
    eDISCONNECT_CONNECTION_STATE_5 = 14,
    eDISCONNECT_INVALID_REGISTRAR = 18,
    eDISCONNECT_NO_USER_NAME = 19
};

enum ERegistrationStatus : int32_t
{
    eREGISTRATION_LOST = 0,
    eREGISTRATION_REGISTERING = 1,
    eREGISTRATION_REGISTERED = 2,
    eREGISTRATION_REJECTED_AUTH = 3,
    eREGISTRATION_REJECTED_FORBIDDEN = 4,
    eREGISTRATION_REJECTED_ADDRESS = 5,
    eREGISTRATION_REJECTED_INTERVAL = 6,
    eREGISTRATION_FAILED = 7,
    eREGISTRATION_SERVICE_UNAVAILABLE = 8,
    eREGISTRATION_COMPONENT_FAILED = 9,
    eREGISTRATION_INTERFACE_FAILED = 10,
    eREGISTRATION_CONNECTION_REFUSED = 11,
    eREGISTRATION_UNREGISTERED = 12
};

// 0 connected; 1 lost once the calls end; 2 lost; 3 disconnect asked; 4 temporarily blocked.
typedef int32_t EAPConnectionState;
// 0 keep the last; 1 Wi-Fi; 2 cellular packet data.
typedef int32_t EAPType;
typedef int32_t EAPBehaviour;
typedef int32_t EAPValidation;
