// The device's "+sip.instance" identifier: a version-1 style UUID URN built from a node text
// (a hardware address, its ":" removed), a 60-bit time value and a random clock sequence.
#pragma once

#include <stdint.h>

class CString;

// Draws the clock sequence from the secure generator, reseeded at every call.
void GenerateInstanceId(const CString& rstrNode, unsigned long long uTime, CString& rstrOut);
// The same with a given clock sequence (only its low 14 bits are used).
void FormatInstanceId(const CString& rstrNode, unsigned long long uTime, uint16_t uClockSequence, CString& rstrOut);
