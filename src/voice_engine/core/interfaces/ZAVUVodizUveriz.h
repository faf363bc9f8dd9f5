// The voice engine as the host holds it: one object carrying every API interface over one engine
// core. The host takes interfaces with their GetInterface accessors, gives each back with its
// release operation and ends the engine with Delete.
#pragma once

class ZAVUVodizUveriz
{
public:
    // Null when the engine cannot be made.
    static ZAVUVodizUveriz* Create();
    // Destroys the engine and nulls the pointer unless an interface is still held (false, nothing
    // changed, the first such interface traced at CRITICAL); ignoreRefCounters destroys it anyway.
    // False for a null pointer.
    static bool Delete(ZAVUVodizUveriz*& zazedErovir, bool ignoreRefCounters = false);

protected:
    ZAVUVodizUveriz() {}
    ~ZAVUVodizUveriz() {}
};
