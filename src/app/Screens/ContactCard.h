// What a tap on a value of a contact's card does on the Contacts tab: a phone number or an
// address (URL value, which holds SIP addresses) is called through the manager with the
// contact's name and picture; an e-mail or postal address does nothing. The desktop's own action
// (mail program, browser) never runs.
#pragma once

#include "app/Shell/ScreenInterfaces.h"

namespace contactcard
{
enum class EValue
{
    ePHONE,
    eURL,
    eEMAIL,
    ePOSTAL
};

// Always false: the desktop's action for the value is not to run.
bool ShouldPerformDefaultAction(EValue eValue, const SContact& rstContact);
}  // namespace contactcard
