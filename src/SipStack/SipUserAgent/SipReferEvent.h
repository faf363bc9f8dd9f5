// The "refer" event package of a REFER's implicit subscription, run alike by the REFER's sender
// (the subscriber side) and its recipient (the notifier side).
#pragma once

// The package's name in the Event header.
constexpr const char* pszSIP_EVENT_REFER = "refer";
// How long an implicit subscription lasts, in seconds, unless a refresh or a NOTIFY says
// otherwise: one whose final NOTIFY never comes still runs out.
constexpr unsigned int uSIP_REFER_EXPIRES_S = 60;
