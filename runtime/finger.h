// finger.h - the finger service and the finger client.
//
// The service: TFingerServer is the session the finger listener (service kind 7 of the one
// listener, listener.h) starts for each admitted client. It reads one query line, answers it
// with the lines of the template "finger" and closes the connection, whatever happens. The
// query is lower-cased; a leading "/w" asks for the long form ("LONG" = "TRUE") and goes with
// the blanks after it; what is left is "SLOT". The query names a template file only when it is
// a safe file-name component (the owner's copy "templates\finger~<query>.tpl"); any other query
// is answered from "templates\finger.tpl" with "SLOT" as given. Without a template the client
// gets nothing.
//
// The client: TFingerThread fingers an address ("user@host", "@host" or "host") on the host's
// "finger" service, sends the user part as one line and reads at most 1,025 answer lines; then
// its Process runs on the main thread with the answer, or with none when the host could not be
// reached. TAutoFinger records the answer of a configured finger client entry in the database
// ("finger\client\" + address: the latest answer, then a history of the changes, both in the
// string-list stream form), rewriting the record whole and atomically so that a failure never
// loses the history. The interactive client and its window live in the console.
//
// UpdateFingerHistory keeps the finger window's list of recent addresses in the user's
// registry. This header does not include Qt.
#pragma once

#include "platform/stringlist.h"
#include "runtime/listener.h"
#include "runtime/sockthr.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TAFSDatabase;
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// ---- the service ------------------------------------------------------------------------------

class TFingerServer : public TServiceSession {
public:
    using TServiceSession::TServiceSession;

protected:
    void Execute() override;
};

// A query line as the service takes it: lower-cased, and a leading "/w" (the long form) cut
// with the blanks after it.
struct TFingerQuery {
    std::string slot;
    bool longForm = false;
};
TFingerQuery ParseFingerQuery(std::string_view queryLine);

// The lines the finger service answers a query with, appended to lines: the template above,
// run on the process's script host. Throws what the template throws.
void AnswerFingerQuery(const TFingerQuery& query, platform::TStrings& lines);

// Installs TFingerServer as the session of service kind 7. Start-up calls it before the
// services start; any thread.
void RegisterFingerSession();

// ---- the client -------------------------------------------------------------------------------

// The user (what is sent) and the host of an address, split at its first "@": "user@host";
// "@host" and "host" have an empty user.
struct TFingerTarget {
    std::string user;
    std::string host;
};
TFingerTarget SplitFingerAddress(std::string_view address);

// At most this many answer lines are kept.
inline constexpr int kMaxFingerAnswerLines = 1025;

class TFingerThread : public TSocketThread {
public:
    // A TCP socket and the address; the session name "[Finger] (<socket>)". Throws when no
    // socket can be made. Start it with StartSocketThread.
    explicit TFingerThread(std::string address);

    const std::string& Address() const { return m_address; }
    const std::string& Host() const { return m_target.host; }

protected:
    // Status "Finger|" + address (state 39), connect, send, read; then Process on the main
    // thread. Exceptions are logged at "Finger.Execute"; the connection is closed in every case.
    void Execute() override;
    // On the main thread: the answer lines, or nullptr when the host could not be reached.
    // Nothing here; the descendants record or show the answer.
    virtual void Process(const platform::TStrings* answer);

private:
    std::string m_address;
    TFingerTarget m_target;
};

// The automatic finger of a finger client entry: records the answer.
class TAutoFinger : public TFingerThread {
public:
    using TFingerThread::TFingerThread;

protected:
    // RecordFingerAnswer on the server's configuration and database; exceptions are logged at
    // "Finger.Process".
    void Process(const platform::TStrings* answer) override;
};

// The record file of an address, below the database root.
std::string FingerRecordName(std::string_view address);

// What TAutoFinger does with an answer (main thread): nothing while shutting down, without an
// answer, for an empty answer or one of a single blank line. Otherwise the record of the
// address is rewritten: the new answer first, then the history. An existing history over
// 1,000 lines loses its first 21; it then ends with a separator "-- " + the Internet date
// unless its last line begins with "--". When the address's finger client entry (config may
// be null) records changes and there was a previous answer, the new answer's lines that were
// not in it are appended to the history. The entry then gets LastFinger (now) and LastSize
// (the record's size), and when it asks for display the console shows the record. An address
// that is no safe file name is not recorded (logged). Returns whether the record was written;
// a failure to write throws and leaves the old record whole.
bool RecordFingerAnswer(storage::TConfig* config, storage::TAFSDatabase& database,
                        const std::string& address, const platform::TStrings& answer);

// Starts a TAutoFinger for every finger client entry of the server's configuration marked
// automatic (the cycle, when a connection is made, and the tray's command). Any thread.
// Returns how many started.
int FingerAutomaticAccounts();

// ---- the finger window's history --------------------------------------------------------------

// The registry key (under HKEY_CURRENT_USER) and the most addresses it keeps.
std::string FingerHistoryKey();
inline constexpr int kFingerHistorySize = 20;

// Fills list from the values "History0" to "History19"; an address that is not empty (taken in
// lower case) moves to the top, or goes there pushing out the 20th; the list is written back
// (the key made when missing).
void UpdateFingerHistory(std::string_view address, platform::TStrings& list);

} // namespace vorlix::runtime
