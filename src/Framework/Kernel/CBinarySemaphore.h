#ifndef FRAMEWORK_KERNEL_CBINARYSEMAPHORE_H
#define FRAMEWORK_KERNEL_CBINARYSEMAPHORE_H

// A semaphore that holds at most one unit, starts empty and allows timed waits: the
// one-shot "it happened" signal between two threads.

#include "Framework/Kernel/CSemaphore.h"

class CBinarySemaphore : public CSemaphore
{
public:
    CBinarySemaphore() : CSemaphore(0, 1, true) {}
};

#endif
