// The front end's recording files: "init.dat", "capture.dat", "event.dat" and "render.dat" in
// the folder set with VEROVAV_SetRecordingFolder, numbers in the machine's byte order. Files are
// created 0600 through descriptors that follow no link; a link, a file with other names or a
// non-regular file is refused.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct VqeRecording
{
    FILE* pInit;
    FILE* pCapture;
    FILE* pEvent;
    FILE* pRender;
};

enum VqeEvent : uint8_t
{
    eVQE_EVENT_INIT = 0,
    eVQE_EVENT_RENDER = 1,
    eVQE_EVENT_CAPTURE = 2,
    eVQE_EVENT_RESET = 3
};

// Opens the four files in the order init, capture, event, render and writes the header line;
// false (with what was opened closed) without a folder or when a file cannot be made.
bool VqeRecordingOpen(VqeRecording* pRec);
void VqeRecordingClose(VqeRecording* pRec);

// Each returns false when a write fails.
bool VqeRecordEvent(VqeRecording* pRec, VqeEvent eEvent);
// Both rates to init.dat, then a flush.
bool VqeRecordRates(VqeRecording* pRec, int32_t iRate, int32_t iSoundCardRate);
bool VqeRecordCaptureIn(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount, uint16_t uDelayMs, int32_t iTag,
                        uint16_t uMicLevel, uint8_t uVad);
bool VqeRecordCaptureOut(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount, uint16_t uMicLevel,
                         uint8_t uVad);
bool VqeRecordRender(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount);
