// The records and codes of the voice I/O audio unit: statuses, scopes and elements, stream formats,
// buffer lists, time stamps and the callbacks a unit calls on its device's audio thread. Element 0
// is the loudspeaker side (the application renders into its input scope), element 1 the microphone
// side (the application takes its output scope).
#pragma once

#include <stdint.h>

namespace platform
{

// 0 is success; every other value is a failure of the operation that returned it.
enum EAudioStatus : int32_t
{
    eAUDIO_OK = 0,
    eAUDIO_PARAM = -50,
    eAUDIO_CANNOT_DO_NOW = -10863,
    eAUDIO_INVALID_SCOPE = -10866,
    eAUDIO_UNINITIALIZED = -10867,
    eAUDIO_FORMAT_NOT_SUPPORTED = -10868,
    eAUDIO_INVALID_ELEMENT = -10877,
    eAUDIO_NO_CONNECTION = -10876,
    // The device could not be opened or started.
    eAUDIO_NO_DEVICE = -10851,
    // Another stream holds the device (a sound card without a mixer opens once); it may free it.
    eAUDIO_DEVICE_BUSY = 0x686f6721,         // 'hog!'
    eAUDIO_SESSION_NOT_ACTIVE = 0x21696e69,  // '!ini': no device open to read from
};

enum EAudioScope : uint32_t
{
    eAUDIO_SCOPE_GLOBAL = 0,
    eAUDIO_SCOPE_INPUT = 1,
    eAUDIO_SCOPE_OUTPUT = 2,
};

enum EAudioElement : uint32_t
{
    eAUDIO_ELEMENT_OUTPUT = 0,  // to the loudspeaker
    eAUDIO_ELEMENT_INPUT = 1,   // from the microphone
};

enum EAudioDirection
{
    eAUDIO_DIRECTION_OUTPUT,
    eAUDIO_DIRECTION_INPUT,
};

constexpr uint32_t kAUDIO_FORMAT_LINEAR_PCM = 0x6c70636d;  // 'lpcm'
constexpr uint32_t kAUDIO_FORMAT_FLAG_SIGNED_INTEGER = 0x4;
constexpr uint32_t kAUDIO_FORMAT_FLAG_PACKED = 0x8;
constexpr uint32_t kAUDIO_FORMAT_FLAG_NON_INTERLEAVED = 0x20;

struct SAudioStreamFormat
{
    double dSampleRate;
    uint32_t uFormatId;
    uint32_t uFormatFlags;
    uint32_t uBytesPerPacket;
    uint32_t uFramesPerPacket;
    uint32_t uBytesPerFrame;
    uint32_t uChannelsPerFrame;
    uint32_t uBitsPerChannel;
    uint32_t uReserved;
};

struct SAudioBuffer
{
    uint32_t uNumberChannels;
    uint32_t uDataByteSize;
    void* pData;
};

struct SAudioBufferList
{
    uint32_t uNumberBuffers;
    SAudioBuffer astBuffers[1];
};

struct SAudioTimeStamp
{
    // Frames of the direction since its start.
    double dSampleTime;
    // CLOCK_MONOTONIC in ns when the cycle began.
    uint64_t uHostTimeNs;
};

// An input or render callback: the context given with it, the action flags, the cycle's time
// stamp, the element, the frame count and, for render, the buffers to fill (null for input).
typedef int32_t (*PFNAudioUnitCallback)(void* pContext, uint32_t* puActionFlags, const SAudioTimeStamp* pstTimeStamp,
                                        uint32_t uBusNumber, uint32_t uNumberFrames, SAudioBufferList* pstData);

struct SAudioUnitCallback
{
    PFNAudioUnitCallback pfnCallback;
    void* pContext;
};

// What can go wrong with a device while it is in use.
enum EAudioProblem
{
    eAUDIO_PROBLEM_INPUT_UNAVAILABLE = 1,
    eAUDIO_PROBLEM_OUTPUT_UNAVAILABLE = 2,
    eAUDIO_PROBLEM_OUTPUT_LOST = 3,
    eAUDIO_PROBLEM_INPUT_LOST = 4,
};

// Called on the device's audio thread when a running direction is lost; it must not wait.
typedef void (*PFNAudioProblemListener)(void* pContext, EAudioProblem eProblem);

}  // namespace platform
