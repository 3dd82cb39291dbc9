// logserver.h - the remote logging service: TLogServer, the session the listener of service
// kind 6 (runtime/listener.h, "LOG (" + handle + ")") starts for every admitted client, so that
// a program elsewhere can follow the server's log live over TCP.
//
// The dialogue, every line ending in CR LF: the server greets with its name and LocalHost and
// asks "AUTHENTICATE"; the client answers with the service's password (blanks around it, and
// around the configured one, do not count; letter case does). A wrong password is answered
// "ACCESS DENIED" after a short pause and the connection is closed; so is every answer while
// the service has no password (an empty password admits nobody), and every answer from an
// address the login guard (loginguard.h) blocks for guessing. The failure is logged with the
// client's address, never with what it typed. Then "OPTION (1 = TELNET, 2 = VLXLOG)": 2 asks
// for the log ring's entries as they stand ("%08X %08X %s" of classes, channel and text, and
// the channel records), anything else for the text form ("hh:nn:ss" and characters 9 to 76 of
// the entry, so a line fits an 80-column terminal). "OK -- Logging services started for %s on
// %s", one "+ %s %s" line per open session channel, then every log entry made after the client
// connected, in ring order, each once. Entries overwritten before a client that does not read
// could take them are skipped. The session is never dropped for idleness; it ends when the
// client closes the connection (noticed within a quarter second), when it is aborted, or when
// the server shuts down.
//
// Threads: one socket thread per client; every session is woken for every new entry and copies
// the entries under the log lock (logging.h). This unit does not include Qt.
#pragma once

#include "runtime/listener.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlix::runtime {

namespace logserver {
// The dialogue's texts.
inline constexpr const char* kGreeting = " Server Remote Logging Service ("; // after the name
inline constexpr const char* kAuthenticate = "AUTHENTICATE";
inline constexpr const char* kAccessDenied = "ACCESS DENIED";
inline constexpr const char* kOption = "OPTION (1 = TELNET, 2 = VLXLOG)";
inline constexpr const char* kStarted = "OK -- Logging services started for %s on %s";
inline constexpr const char* kChannelLine = "+ %08X %s";
// The connection list's texts (state kSessionState).
inline constexpr int kSessionState = 43;
inline constexpr const char* kStatusConnecting = "LOG Service|Remote Client Connecting (";
inline constexpr const char* kStatusLogging = "LOG Service|Client is Logging (";
// Never dropped for idleness.
inline constexpr int kIdleTimeout = 268435455;
// The option that asks for the raw entries.
inline constexpr int kRawOption = 2;
// The text form shows characters 9 to 76 of an entry.
inline constexpr std::size_t kTextFormStart = 8;
inline constexpr std::size_t kTextFormLength = 68;
inline constexpr std::chrono::milliseconds kLoginFailureDelay{2000};
} // namespace logserver

class TLogServer : public TServiceSession {
public:
    // Reads only entries made from now on.
    TLogServer(platform::TSocket socket, const storage::TServiceConfig& config);

    // Sends the entries of the log ring that this session has not sent yet, in ring order, in
    // its form. False when the connection is closed.
    bool SendNewRingEntries();

protected:
    void Execute() override;

private:
    bool Authenticate(const std::string& peer);

    std::uint64_t m_next = 0; // the sequence number of the next entry to send
    bool m_textForm = true;
};

// Installs TLogServer as the session of service kind 6. The program body calls it at start-up.
void RegisterLogServerSession();

// The pause before a refused login is answered (zero restores kLoginFailureDelay).
void SetLogServerLoginDelayForTest(std::chrono::milliseconds delay);

} // namespace vorlix::runtime
