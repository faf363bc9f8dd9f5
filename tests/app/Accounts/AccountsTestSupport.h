// Helpers shared by the account and settings screen tests.
#pragma once

#include <stdio.h>

#include <string>

#include "support/CommandOutput.h"

namespace accounts_test
{
// The standard output of the shell command.
inline std::string Shell(const std::string& strCommand)
{
    return test_support::CommandOutput(strCommand);
}
}  // namespace accounts_test
