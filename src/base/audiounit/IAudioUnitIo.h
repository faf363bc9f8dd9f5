// What a unit asks of the device behind it: open the enabled directions at a rate, run cycles on
// the device's own audio thread (or, for a stepped device, on the caller of its step) and stop so
// that no cycle runs once Stop has returned.
#pragma once

#include <stdint.h>

namespace platform
{

class CAudioUnit;

class IAudioUnitIo
{
public:
    virtual ~IAudioUnitIo() {}

    // Opens the enabled directions; rdRate carries the wished rate in (0: the device's own) and
    // the rate they run at out. eAUDIO_OK when at least one asked direction opened.
    virtual int32_t Open(bool bInput, bool bOutput, double& rdRate) = 0;
    virtual void Close() = 0;
    // From now on the device feeds rUnit's DeviceInput and DeviceOutput for the directions open.
    virtual int32_t Start(CAudioUnit& rUnit) = 0;
    virtual void Stop() = 0;
    virtual bool DirectionRunning(bool bInput) const = 0;
    // Asked for, but held by another stream when the device opened (a card without a mixer opens
    // each direction for one stream): its owner may open the unit again later.
    virtual bool DirectionBusy(bool) const { return false; }
    // The unit's own latency in seconds.
    virtual double Latency() const { return 0.0; }
    // Over- and underruns the device recovered from.
    virtual uint32_t Xruns() const { return 0; }
};

}  // namespace platform
