// Names the persistent connection over which a SIP context sends its packets.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISipPersistentConnectionSvc = MakeEComGuid("ISipPersistentConnectionSvc");

class ISipPersistentConnectionSvc : public IEComUnknown
{
public:
    virtual void* GetConnectionOpaque() = 0;
    // Null: the connection that matches each packet.
    virtual void SetConnectionOpaque(void* opqConnection) = 0;
};
