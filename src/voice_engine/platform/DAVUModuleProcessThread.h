// One thread ("DAVUModuleProcessThread") that sleeps until the earliest registered module is due,
// at most 100 ms, and then calls Process of every module that is due; with no module registered
// it sleeps until one is. The modules are borrowed.
// Registration waits while modules are being processed, so a module's Process never runs
// concurrently with its own deregistration.
#pragma once

class DAVUModule;

class DAVUModuleProcessThread
{
public:
    static DAVUModuleProcessThread* CreateDAVUModuleProcessThread();
    static void DestroyDAVUModuleProcessThread(DAVUModuleProcessThread* pThread);

    // -1 when running already.
    virtual int Start() = 0;
    // -1 when the thread did not end in time (it is then left running).
    virtual int Stop() = 0;
    // -1 when the module is registered already.
    virtual int RegisterModule(const DAVUModule* pModule) = 0;
    // -1 when the module is not registered.
    virtual int DeRegisterModule(const DAVUModule* pModule) = 0;

    // The owner calls Stop first.
    virtual ~DAVUModuleProcessThread() {}

protected:
    DAVUModuleProcessThread() {}
};
