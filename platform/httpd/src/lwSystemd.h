// What lwhttpd does for systemd, by the documented protocols, without libsystemd: state reports
// on NOTIFY_SOCKET (a unix datagram socket; "@" at the start names one in the abstract
// namespace) and the listening socket of socket activation (LISTEN_PID, LISTEN_FDS: descriptors
// from 3 on). Outside systemd both do nothing.
#pragma once

#include <string>

// Sends one report such as "READY=1" or "STATUS=serving"; false when there is no socket or the
// send failed (which a service goes on after).
bool lwNotifySystemd(const std::string& state);

// The listening socket systemd passed to this process (the first when it passed several), or
// -1 when it passed none. The variables are removed so that children do not take them as theirs.
int lwTakeActivatedSocket();
