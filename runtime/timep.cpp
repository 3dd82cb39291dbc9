// timep.cpp - the time client.
#include "runtime/timep.h"

#include "platform/process.h"
#include "runtime/activity.h"
#include "runtime/cycle.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <utility>

namespace vorlix::runtime {
namespace {

// Not owned here. Null selects the built-in setter, so production code need not install anything.
std::atomic<TClockSetter*> g_setter{nullptr};
// Raised by StartTimeClient before it makes a client and lowered when that client is destroyed, or
// by StartTimeClient itself if an exception reaches it.
std::atomic<bool> g_running{false};

// 2^32 seconds, the length of the Time Protocol's count, and 1 January 1900 as a date-time.
constexpr double kWrapSeconds = 4294967296.0;
constexpr double kTimeProtocolOrigin = 2.0;

} // namespace

storage::TDateTime TimeProtocolToDateTime(std::uint32_t seconds) {
    double count = static_cast<double>(seconds);
    // Bit 31 splits the two eras. 0x80000000 stays as it is and gives a day in January 1968, while
    // 0 becomes 2^32 and gives the wrap in 2036. Without the split, every count after the wrap
    // would land near 1900.
    if ((seconds & 0x80000000u) == 0) {
        count += kWrapSeconds;
    }
    return kTimeProtocolOrigin + count / storage::kSecondsPerDay;
}

void TClockSetter::SetSystemClock(std::chrono::system_clock::time_point utc) {
    platform::SetSystemClock(utc);
}

TClockSetter& ClockSetter() {
    static TClockSetter system;
    TClockSetter* setter = g_setter.load();
    return setter != nullptr ? *setter : system;
}

void SetClockSetter(TClockSetter* setter) {
    g_setter.store(setter);
}

// ---- the client -------------------------------------------------------------------------------

TTimeClient::TTimeClient(std::string server)
    : TSocketThread(platform::TSocket::CreateTcp(AF_INET)), m_server(std::move(server)) {
    SetSessionName("[Time] (" + std::to_string(GetSocket()) + ")");
}

TTimeClient::~TTimeClient() {
    // A client constructed directly never took the mark, so it must not clear one that another
    // running client holds.
    if (m_holdsRunningMark) {
        g_running.store(false);
    }
}

void TTimeClient::Execute() {
    try {
        LogEvent(lcSystemInformation, 0, "Connecting to Time Server: " + m_server);
        SetStatus(kTimeClientState, "Time Client|Synchronising with " + m_server);
        platform::TSocketAddress peer;
        if (ResolveAddress("time", m_server, peer)) {
            // The round trip is a real interval, whatever clock the server reads its time from.
            const auto start = std::chrono::steady_clock::now();
            if (Connect(peer) && WaitReadable()) {
                unsigned char bytes[4] = {};
                if (ReadData(bytes, sizeof bytes) == sizeof bytes) {
                    // Shifting makes the result independent of the host's byte order, and widening
                    // to 32 unsigned bits first keeps a top byte of 0x80 or more out of the sign
                    // bit of an int. Bytes 83 AA 7E 80 give 2208988800, which is 25567 days and
                    // becomes date-time 25569, 1 January 1970.
                    const std::uint32_t count = (std::uint32_t{bytes[0]} << 24) |
                                                (std::uint32_t{bytes[1]} << 16) |
                                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
                    const storage::TDateTime offered = TimeProtocolToDateTime(count);
                    // Taken once the reply is in, with the start before Connect, so it covers
                    // connecting and waiting as well as the read.
                    const std::chrono::duration<double> trip =
                        std::chrono::steady_clock::now() - start;
                    // The distance counts in either direction, and exactly one day still sets the
                    // clock. The offered time is compared as received, before half the round trip
                    // is added.
                    if (std::fabs(offered - storage::NowUTC()) > 1.0) {
                        MailTimeSyncError(m_server, offered);
                    } else {
                        SetClockFromTimeServer(offered, trip.count() / storage::kSecondsPerDay);
                    }
                }
            }
        }
    } catch (...) {
        // The attempt ends silently: only the connecting line stays in the log.
    }
    // Placed after the handler so that it runs on the failure paths too.
    Disconnect();
}

bool SetClockFromTimeServer(storage::TDateTime offered, storage::TDateTime roundTrip) {
    const storage::TDateTime target = offered + roundTrip / 2;
    // Must be read before the clock is set, because the shift below needs the old local time.
    const storage::TDateTime localBefore = storage::Now();
    try {
        ClockSetter().SetSystemClock(storage::DateTimeToTimePoint(target));
    } catch (const std::exception& e) {
        LogEvent(lcErrors, 0,
                 std::string("Time Client: the system clock could not be set (") + e.what() +
                     "); the server needs the CAP_SYS_TIME capability to set it");
        // Network activity is stamped on a refused change as well; only the cycle's times stay as
        // they were.
        TouchNetworkActivity();
        return false;
    }
    const storage::TDateTime localAfter = storage::UTCToLocal(target);
    LogEvent(lcSystemInformation, 0,
             "System time set to " +
                 storage::FormatDateTime("dddd d mmmm, yyyy hh:nn:ss", localAfter));
    if (TOnlineCycle* cycle = OnlineCycle()) {
        // The shift is new minus old local time, in days: a clock moved from 10:00:00 to 10:00:05
        // shifts the times by 5 seconds, so intervals measured from them stay right. A clock set
        // back gives a negative shift.
        cycle->ShiftConnectionTimes(localAfter - localBefore);
    }
    TouchNetworkActivity();
    return true;
}

std::string TimeDifferenceText(storage::TDateTime offered, storage::TDateTime clock) {
    const double difference = std::fabs(offered - clock);
    long long days = static_cast<long long>(std::floor(difference));
    long long minutes = std::llround((difference - static_cast<double>(days)) * 1440.0);
    // Rounding can fill up a whole day: 1.9999 days leaves 0.9999 * 1440 = 1439.86, which rounds
    // to 1440 and is carried to give 2 days and 0 minutes.
    if (minutes >= 1440) {
        ++days;
        minutes -= 1440;
    }
    // The fixed words take 57 characters and each number at most 20, so the buffer holds any
    // result.
    char text[128];
    std::snprintf(text, sizeof text,
                  "This differs from the system clock by %lld days and %lld minutes.", days,
                  minutes);
    return text;
}

std::vector<std::string> MailTimeSyncError(const std::string& server, storage::TDateTime offered) {
    storage::TMailMessage message;
    // Sender and recipient use the plain local name, while the header lines below show the
    // configured address.
    message.SetSender("postmaster");
    message.AddRecipient("postmaster");
    const std::string postmaster = storage::MessageConfig().GetPostmasterAddress();
    // Every element has to be a std::string, since the loop deduces one type from the braced list;
    // a bare literal among them would not compile. The order matters too: the blank line after the
    // subject separates headers from body.
    for (const std::string& line : {
             "To: " + postmaster,
             "From: " + postmaster,
             "Date: " + storage::InternetDateNow(),
             std::string("Subject: Time Synchronisation Error"),
             std::string(),
             std::string("Whilst synchronising the system clock with"),
             "  " + server,
             // Shown in local time, as the administrator reads the clock.
             "the server offered the time " +
                 storage::FormatLocalDateTime(storage::UTCToLocal(offered)),
             TimeDifferenceText(offered, storage::NowUTC()),
             std::string("If the system time is indeed significantly incorrect, please adjust"),
             std::string("the clock manually.  Vorlix! will then make the precision adjustment"),
             std::string("during the next synchronisation."),
             std::string(),
             std::string("--"),
             std::string("Vorlix! Server"),
         }) {
        message.AddLine(line);
    }
    return storage::MailServices().RouteMailMessage(message, 0);
}

bool StartTimeClient() {
    const storage::TConfig* config = ServerConfig();
    if (config == nullptr || !config->Settings()->m_SyncTime ||
        config->Settings()->m_TimeHost.empty()) {
        return false;
    }
    bool expected = false;
    // Test and set are one atomic step, so of two threads calling together only one goes on. The
    // configuration checks come first, so a disabled client never takes the mark.
    if (!g_running.compare_exchange_strong(expected, true)) {
        return false;
    }
    try {
        auto client = std::make_unique<TTimeClient>(config->Settings()->m_TimeHost);
        // From here the client's destructor clears the mark, so this has to precede the hand-over
        // to StartSocketThread.
        client->m_holdsRunningMark = true;
        if (StartSocketThread(std::move(client)) != 0) {
            return true;
        }
        // The client went with the failed start and cleared the mark.
        return false;
    } catch (...) {
        // If constructing the client throws, for instance because no socket can be made, no
        // destructor will clear the mark; left set, it would block every later synchronisation.
        g_running.store(false);
        LogCurrentException("StartTimeClient");
        return false;
    }
}

bool TimeClientRunning() {
    return g_running.load();
}

} // namespace vorlix::runtime
