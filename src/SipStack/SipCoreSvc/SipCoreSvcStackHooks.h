// The core services' side of the core's hook table: configuration values, the persistent
// connection list and the blacklist of a started stack. The stack initializer installs it with
// CSipCoreConfig::SetCoreSvcHooks.
#pragma once

#include "SipStack/SipCore/SipCoreSvcHooks.h"

const SSipCoreSvcHooks& GetSipCoreSvcStackHooks();
