// Names shared by the whole voice engine: trace levels and modules, the old-style trace filter
// and thread priorities.
#pragma once

namespace DAVU
{
// One bit per level; a line is produced only when its level shares a bit with the level filter.
enum TraceLevel : int
{
    kTraceNone = 0,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceModuleCall = 0x0020,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceDebugInfo = 0x1000,
    kTraceCustomer = 0x2000,
    kTraceAll = 0xFFFF,
};

// The module column of a trace line; values without a label print neither module nor identifier.
enum TraceModule : int
{
    kTraceEngine = 0,
    kTraceVoice = 1,
    kTraceVideo = 2,
    kTraceUtility = 3,
    kTraceRtpRtcp = 4,
    kTraceTransport = 5,
    kTraceSrtp = 6,
    kTraceAudioCoding = 7,
    kTraceAudioMixerServer = 8,
    kTraceAudioMixerClient = 9,
    kTraceFile = 10,
    kTraceRez = 11,
    kTraceVideoCoding = 16,
    kTraceVideoMixer = 17,
    kTraceAudioDevice = 18,
};
}  // namespace DAVU

// Level mask of the old-style trace entry point (same bits as DAVU::TraceLevel).
enum DAVU_TraceFilter
{
    DAVU_TRACE_NONE = 0,
    DAVU_TRACE_ALL = 0xFFFF,
};

// Thread priorities 1 (lowest) to 5, mapped onto the round-robin policy's range when a thread starts.
enum DAVUThreadPriority
{
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5,
};
