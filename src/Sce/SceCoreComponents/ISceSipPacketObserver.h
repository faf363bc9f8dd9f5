// Sees every packet a component sends and receives; the packet is valid during the call only.
#pragma once

class CSipPacket;
class ISceBasicExtensionControl;

class ISceSipPacketObserver
{
public:
    virtual void EvOutgoingRequest(ISceBasicExtensionControl* pComponent, const CSipPacket& rPacket) = 0;
    virtual void EvOutgoingResponse(ISceBasicExtensionControl* pComponent, const CSipPacket& rPacket) = 0;
    virtual void EvIncomingRequest(ISceBasicExtensionControl* pComponent, const CSipPacket& rPacket) = 0;
    virtual void EvIncomingResponse(ISceBasicExtensionControl* pComponent, const CSipPacket& rPacket) = 0;

protected:
    virtual ~ISceSipPacketObserver() {}
};
