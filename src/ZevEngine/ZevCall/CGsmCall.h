// The cellular call of this platform: a stub. Placing, ending and rejecting do nothing; placing
// and ending report "not implemented" so that a cellular placement always fails.
#pragma once

#include "ZevEngine/ZevCall/IGsmCall.h"

class CGsmCall : public IGsmCall
{
public:
    // The process-wide instance, created on first use.
    static CGsmCall* Instance();

    bool IsLineFree() override;
    [[nodiscard]] QvResult SetObserver(IGsmCallMgr* pObserver) override;
    QvResult Release() override;
    QvResult MakeCall(const CString& rstrPhoneNumber, const CString& rstrRemotePhoneNumber) override;
    QvResult Terminate() override;
    QvResult AnswerIncomingCall() override;
    [[nodiscard]] QvResult SendDTMFTones(const CString& rstrDTMFSequence) override;
    int GetCallStatus() override;
    QvResult RejectCall() override;
    SGsmCallInfo GetCallInfo() override;
    void SetEmergencyCall(bool bEmergency) override;

private:
    CGsmCall() = default;
    static CGsmCall* NewL();
};
