// online.h - whether the server counts as online: the one answer that every thread deciding on
// outside traffic asks (the outbox pass, POP3 collection, the tunnel's dial on demand).
//
// What online means depends on the network mode, the configuration's NetworkOption: mode 1 (a
// permanent connection) is always online; modes 0 (dial-up), 2 (local network only), 3
// (synchronised online times) and 4 (a router dials for the network) are online while the
// connected flag is set; any other value is offline, and so is a server without a loaded
// configuration. The connected flag belongs to the dial-up code, which sets it when a
// connection comes up and clears it when it goes. The online cycle installs a check of its own
// (which adds the synchronised online times of mode 3) through SetOnlineCheck; until it does,
// the table above answers.
//
// Any thread. The flag and the installed check are atomic; an installed check must outlive its
// installation (install null before freeing it). This unit does not include Qt.
#pragma once

namespace vorlix::runtime {

// The network modes.
enum : int {
    kNetworkDialup = 0,
    kNetworkDirect = 1,
    kNetworkLocalOnly = 2,
    kNetworkSynchronised = 3,
    kNetworkVirtual = 4,
};

// An answer to "online?" that replaces the table (the online cycle's).
class TOnlineCheck {
public:
    virtual ~TOnlineCheck() = default;
    virtual bool IsOnline() = 0;
};

// Whether the server counts as online now: the installed check, else the table for the
// configuration's network mode and the connected flag.
bool IsOnline();
// The table alone: online for a network mode and the state of the connected flag.
bool IsOnlineInMode(int networkOption, bool connected);

// The connected flag: the connection is up. Clear at program start.
bool IsConnected();
void SetConnected(bool connected);

// Installs the check that answers IsOnline (null restores the table).
void SetOnlineCheck(TOnlineCheck* check);

} // namespace vorlix::runtime
