// timep.h - the time client: sets this machine's clock from the provider's time server over the
// Time Protocol (RFC 868, TCP): the server sends 4 bytes, the seconds since 1 January 1900 UTC
// most significant first (a count below 2^31 is taken as counting from the wrap in 2036).
//
// A TTimeClient connects to the configuration's TimeHost on the "time" service (37 unless the
// services table or VORLIX_SERVICE_PORTS says otherwise), reads the 4 bytes and then either sets
// the clock to the offered time plus half the round trip (SetClockFromTimeServer) or, when the
// offered time is more than a day away from the clock, leaves the clock alone and mails the
// postmaster (MailTimeSyncError). A failed look-up, connection or read, or a reply of other than
// 4 bytes, ends the attempt with only the "Connecting to Time Server: " line in the log.
//
// The clock is set through the clock setter (platform::SetSystemClock, which needs the
// CAP_SYS_TIME capability); tests install one that records. A refused change is logged as an
// error and moves no time stamp. A change that was made shifts the online cycle's connect and
// last-online times by as much, and stamps network activity.
//
// StartTimeClient starts one when SyncTime is on and none runs (a process-wide mark): the online
// cycle calls it when a connection is made and the console's "Synchronise Clock" command uses
// it. This header does not include Qt.
#pragma once

#include "runtime/sockthr.h"
#include "storage/datetime.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::runtime {

// The state number of the time client's row in the connection list.
inline constexpr int kTimeClientState = 41;

// The Time Protocol's count as a UTC date-time: days from 30 December 1899 (1 January 1900 is
// day 2); a count with bit 31 clear lies 2^32 seconds later (from 7 February 2036 06:28:16).
storage::TDateTime TimeProtocolToDateTime(std::uint32_t seconds);

// What sets the system clock. The default calls platform::SetSystemClock.
class TClockSetter {
public:
    virtual ~TClockSetter() = default;
    // Sets the system clock to a universal time; throws std::system_error when refused.
    virtual void SetSystemClock(std::chrono::system_clock::time_point utc);
};
// The setter in force; SetClockSetter installs another (nullptr restores the default). The
// caller keeps it alive while it is installed. Any thread.
TClockSetter& ClockSetter();
void SetClockSetter(TClockSetter* setter);

class TTimeClient : public TSocketThread {
public:
    // A TCP socket, the server's host name and the session name "[Time] (<socket>)". Throws when
    // no socket can be made. Start it with StartSocketThread.
    explicit TTimeClient(std::string server);
    ~TTimeClient() override;

    const std::string& Server() const { return m_server; }

protected:
    // One synchronisation: "Connecting to Time Server: " + server (class 0x10000), status
    // "Time Client|Synchronising with " + server (state 41), connect, read, set or mail. The
    // connection is closed in every case; failures end it silently.
    void Execute() override;

private:
    friend bool StartTimeClient();
    std::string m_server;
    bool m_holdsRunningMark = false; // made by StartTimeClient, which set the mark
};

// Sets the clock to offered + roundTrip / 2 (both in days, offered UTC) through the clock setter
// and logs "System time set to " + the new local time as "dddd d mmmm, yyyy hh:nn:ss"; shifts
// the online cycle's times by the change and stamps network activity. When the setter refuses,
// the error is logged and nothing is shifted: false.
bool SetClockFromTimeServer(storage::TDateTime offered, storage::TDateTime roundTrip);

// The difference line of the postmaster's mail: whole days and the rest in minutes, rounded,
// of the distance between the two times ("... by 1 days and 60 minutes.").
std::string TimeDifferenceText(storage::TDateTime offered, storage::TDateTime clock);

// Mails the postmaster "Time Synchronisation Error" about the offered time (UTC) of the server.
// Returns the recipients that did not get it (empty when routed).
std::vector<std::string> MailTimeSyncError(const std::string& server, storage::TDateTime offered);

// Starts a time client on the configuration's TimeHost when SyncTime is on and no time client
// runs; true when one was started. Any thread.
bool StartTimeClient();
// Whether a client that StartTimeClient started still runs.
bool TimeClientRunning();

} // namespace vorlix::runtime
