// A manager and an alert of a test's own, in place of the program's: what the objects given them
// do shows on these, and the program's stay untouched.
#pragma once

#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"

namespace shell_test
{
class CTestDialog : public CNotificationDialog
{};

class CTestManager : public CKavelovumoManager
{
public:
    explicit CTestManager(CNotificationDialog& rDialog) : CKavelovumoManager(rDialog) {}
};
}  // namespace shell_test
