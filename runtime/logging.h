// logging.h - the program-wide log. Every part of the server logs through LogEvent with a set
// of class bits, a channel and a text; one call feeds three consumers: a ring of the 32 most
// recent entries (read by the remote logging service), the optional log file, and the
// console's event-log queue (eventlog.h). Beside it: session and named channels, the debug
// log "debuglog.txt", the report files below "reports\" (written line by line, read and
// emptied of mailed lines by the event reports, eventreport.h) and LogException.
//
// Any thread may log; the log call never throws and never blocks on a reader. One lock
// serialises LogEvent, the channels, the ring and the log file, so file lines appear in ring
// order; the debug log and the report files have a lock each. Texts are cut to 2,048
// characters and control characters 1..31 become blanks. Files are opened and closed for every
// line (so they can be read, moved or deleted in between); their errors are swallowed. Lines
// end in CR LF. Dates are local time as "dd/mm/yyyy hh:nn:ss" from the replaceable clock.
//
// The settings come from the configuration once it is loaded; until then the file is off and
// LogException is silent (the ring and the event-log queue still get every entry).
// This unit does not include Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::runtime {

// Log classes (bits; one call may carry several).
enum : std::uint32_t {
    lcSMTPServers = 0x1,
    lcSMTPClients = 0x2,
    lcPOP3Server = 0x4,
    lcPOP3Collection = 0x8,
    lcNNTPServers = 0x10,
    lcNNTPCollection = 0x20,
    lcHTTPServers = 0x40,
    lcMailRouters = 0x80,
    lcMailingLists = 0x100,
    lcArchives = 0x200,
    lcMailboxes = 0x400,
    lcSummary = 0x800,
    lcConnections = 0x1000,
    lcDialupService = 0x2000,
    lcErrors = 0x4000,
    lcAlerts = 0x8000,
    lcSystemInformation = 0x10000,
};

// Longest text a log call keeps, and longest ring entry.
constexpr std::size_t kLogTextLimit = 2048;
constexpr std::size_t kLogRingTextLimit = 256;
constexpr std::size_t kLogRingSize = 32;
// Named channels are numbered from this base plus the channel counter.
constexpr std::uint32_t kNamedChannelBase = 0x10000;

// The log settings of the configuration. LoggingLevel's low byte is the file rotation
// (0 single file, 1 by weekday over a week, 2 by day of the month, 3 by month); its bit
// 0x1000 asks the message-handling code for detailed descriptions.
struct TLogSettings {
    bool logToFile = false;
    std::string logFilename; // empty: the program's folder followed by "LOG.TXT"
    std::uint32_t loggingLevel = 0;
};
constexpr std::uint32_t kLogDetailedMessages = 0x1000;

void SetLogSettings(const TLogSettings& settings);
// Forgets the day of the last line written to the log file: the next line works its file name
// out again from the settings in force, so a new name or rotation takes effect at once rather
// than at midnight.
void ResetLogFileDay();
TLogSettings GetLogSettings();
// The log file name in force when LogFilename is empty.
std::string DefaultLogFilename();

// Whether the configuration object exists: LogException logs only then.
void SetConfigurationLoaded(bool loaded);
bool ConfigurationLoaded();

// ---- The log call and channels ----------------------------------------------------------

void LogEvent(std::uint32_t classes, std::uint32_t channel, std::string_view text);
// LogEvent on the named channel of that name (GetNamedChannel).
void LogNamedEvent(std::uint32_t classes, std::string_view channelName, std::string_view text);

// A session channel: a new number with the description, "+ %s %s" in the ring and the file.
std::uint32_t OpenLogChannel(std::string_view description);
// Ends a session channel ("- %s"); other numbers are ignored.
void CloseLogChannel(std::uint32_t channel);
// The number of a named channel, made when new. Names compare without letter case. Every
// 5 minutes at most, a list of more than 100 names is cut back to the first 90 (in name
// order), each removed name logged as "- %s".
std::uint32_t GetNamedChannel(std::string_view name);
// The open session channels in the order they were opened (number, description); read under
// the log lock.
std::vector<std::pair<std::uint32_t, std::string>> OpenSessionChannels();

// "EXCEPTION (%s) @ %s" with classes Errors and Alerts on channel 0, once the configuration
// exists. The place names the operation ("Cycle Control (Async)").
void LogException(const std::exception& error, std::string_view place);
void LogException(std::string_view message, std::string_view place);
// For catch (...): the message of the exception in flight ("Unknown exception" when it is
// not a std::exception).
void LogCurrentException(std::string_view place);

// ---- The ring ------------------------------------------------------------------------------
//
// Each entry gets a sequence number (1, 2, ...). A reader keeps the number of the next entry
// it wants; ReadLogRing copies the entries from there on under the log lock, whole, each at
// most once, and reports how many were overwritten before it came (the ring never waits for a
// reader).

struct TLogRingEntry {
    std::uint64_t sequence = 0;
    std::string text; // "%08X %08X %s" of classes, channel and text, or a channel record
};

// The sequence number the next entry will get: a reader starting now begins here.
std::uint64_t LogRingNextSequence();
// Appends the entries from next on to out and moves next past them; returns the number of
// entries lost because they were overwritten.
std::uint64_t ReadLogRing(std::uint64_t& next, std::vector<TLogRingEntry>& out);
// Waits until an entry with a sequence number of at least next exists, or the time passes.
bool WaitForLogRing(std::uint64_t next, std::chrono::milliseconds timeout);

// ---- The log file ---------------------------------------------------------------------------

// The file name for a rotation on a local date: rotation 1 inserts the weekday ("Sun" ..
// "Sat"), 2 "_" and the day of the month, 3 "_" and the month, between the base name cut to 5
// characters and the extension; other rotations keep the name. weekday 0 is Sunday.
std::string GetLogFileName(const std::string& logFilename, std::uint32_t rotation, int day,
                           int month, int weekday);

// ---- Debug log and report files ------------------------------------------------------------

// Appends "%s %08X %s" (date and time, the calling thread's identifier, text) to
// "debuglog.txt" in the program's folder.
void WriteDebugLog(std::string_view text);

// Report kinds.
enum : std::uint32_t {
    rkBarring = 0x1,
    rkDelivery = 0x2,
    rkArchive = 0x8,
    rkList = 0x10,
    rkDialup = 0x20,
};

// The report file's name for the kind bits (the last matching of dial-up, list, archive,
// delivery, barring wins; none gives "report").
std::string ReportFileName(std::uint32_t kinds, std::string_view objectName);
// Appends "dd/mm/yyyy hh:nn:ss|text" to the report file below "reports\" of the database
// folder when the configuration enables that report (SetReportEnabledCheck).
void AddReportLine(std::uint32_t kinds, std::string_view objectName, std::string_view text);
// The configuration's answer to "is this report enabled"; none installed: no report lines.
void SetReportEnabledCheck(std::function<bool(std::uint32_t kinds, const std::string& name)> check);
// The report file's text as it stands, read under the report lock (waiting, like the writer,
// while another thread of the server holds the file); false, with an empty text, when there is
// no such file. Throws std::system_error when the file exists but cannot be read.
bool ReadReportFile(std::uint32_t kinds, std::string_view objectName, std::string& text);
// Removes a mailed report's text from the front of its report file under the report lock: the
// lines added since it was read stay (the file is rewritten whole through a temporary file) and
// the file goes when nothing is left. When the file no longer begins with that text, nothing is
// removed. Throws std::system_error when the file cannot be rewritten.
void RemoveMailedReportText(std::uint32_t kinds, std::string_view objectName,
                            std::string_view mailed);

// ---- Shared helpers --------------------------------------------------------------------------

// "dd/mm/yyyy hh:nn:ss" of the current clock's local time.
std::string NowText();

// Forgets channels, ring, file state and settings (tests only).
void ResetLogForTest();

} // namespace vorlix::runtime
