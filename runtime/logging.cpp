// logging.cpp - the log call, channels, ring, log file, debug log and report files.
#include "runtime/logging.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "runtime/eventlog.h"
#include "runtime/program.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace vorlix::runtime {

// Storage units log through a sink with classes of their own naming; they are these bits.
static_assert(storage::kStorageLogMailRouters == lcMailRouters);
// Checked at compile time, so a renumbered class stops the build instead of sending storage
// messages out under the wrong bits.
static_assert(storage::kStorageLogSummary == lcSummary);
static_assert(storage::kStorageLogErrors == lcErrors);
static_assert(storage::kStorageLogAlerts == lcAlerts);
static_assert(storage::kStorageLogSystemInformation == lcSystemInformation);

namespace {

using Clock = std::chrono::system_clock;

// Today's date as a number (yyyymmdd), its day, month and weekday (0 Sunday) in local time.
struct TToday {
    // A number of 0 matches no real date, which lets a zero day stand for "nothing written yet".
    int number = 0, day = 0, month = 0, weekday = 0;
};

// 9 March 2024 gives 2024 * 10000 + 3 * 100 + 9 = 20240309. DayOfWeek counts from 1 for Sunday,
// hence the minus one.
TToday TodayOf(storage::TDateTime now) {
    int year = 0, month = 0, day = 0;
    storage::DecodeDate(now, year, month, day);
    return {year * 10000 + month * 100 + day, day, month, storage::DayOfWeek(now) - 1};
}

std::string Hex8(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", value);
    return buffer;
}

// The limit counts bytes; shorter text is copied whole.
std::string CutText(std::string_view text) {
    return std::string(text.substr(0, std::min(text.size(), kLogTextLimit)));
}

// Must fold case exactly as LessIgnoringCase does: GetNamedChannel searches with one and confirms
// the match with the other.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return platform::LowerCaseAscii(a) == platform::LowerCaseAscii(b);
}

// The sort order of namedChannels; another order would break the binary search over the names
// already stored.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
    return platform::LowerCaseAscii(a) < platform::LowerCaseAscii(b);
}

// "LOG.TXT" gives ".", "/LOG.TXT" gives "/" and "/logs/LOG.TXT" gives "/logs", so the result can
// be tested as a folder in each case.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Appends one line ending in CR LF; false on any error.
bool AppendLine(const std::string& path, std::string_view line) {
    // Opened and closed for each line, so a file removed or renamed in between is simply created
    // again; O_APPEND puts the write at the current end even if someone else has added to the
    // file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) {
        return false;
    }
    std::string data(line);
    data += "\r\n";
    bool ok = true;
    try {
        // The exception is turned into a result here so that the descriptor is still closed below.
        platform::WriteAll(fd, data, path);
    } catch (const std::system_error&) {
        ok = false;
    }
    ::close(fd);
    return ok;
}

// Appends one line to a report file through the sharing table, as the archive store's
// plain-file operations do: while another thread of the server holds the file, the open is
// retried (128 times, 100 ms apart); a missing file is created.
void AppendSharedLine(const std::string& path, std::string_view line) {
    platform::TFileHandle file;
    // The second round serves one case: the file was missing, and another writer created it before
    // this thread could. fmCreateNew then fails with file_exists, and the next round opens that
    // writer's file.
    for (int attempt = 0; attempt < 2 && !file.IsOpen(); ++attempt) {
        try {
            file = platform::OpenFileRetrying(path,
                                              platform::fmOpenWrite | platform::fmShareExclusive);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                throw;
            }
            try {
                file = platform::OpenFile(path, platform::fmCreateNew | platform::fmShareExclusive);
            } catch (const std::system_error& created) {
                if (created.code() != std::errc::file_exists) {
                    throw; // another writer made it meanwhile: open it again
                }
            }
        }
    }
    // The handle is not in append mode; without the seek the line would overwrite the start of the
    // report.
    if (!file.IsOpen() || ::lseek(file.Fd(), 0, SEEK_END) < 0) {
        return;
    }
    std::string data(line);
    data += "\r\n";
    platform::WriteAll(file.Fd(), data, path);
}

// A file name of the log settings as a host path: an absolute path as it is; a relative one
// below the database folder as the archive store resolves it.
std::string ResolveLogPath(const std::string& name) {
    if (!name.empty() && name.front() == '/') {
        return name;
    }
    const std::string database = DatabaseFolder();
    if (database.empty()) {
        // With no database folder known, the name stays relative to the process's working
        // directory; just the separators change, so "logs\LOG.TXT" becomes "logs/LOG.TXT".
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return relative;
    }
    return platform::ToHostPath(database, name);
}

// The text has a fixed size with one byte more for the terminator, so filling a slot allocates
// nothing. Sequence 0 marks a slot never filled, as numbering starts at 1.
struct TRingSlot {
    std::uint64_t sequence = 0;
    std::array<char, kLogRingTextLimit + 1> text{};
};

// Guarded by lock, apart from nextSequence, which is also read without it. The lock is recursive,
// so code running under it can log again on the same thread without blocking itself.
struct TLogState {
    std::recursive_mutex lock;
    TLogSettings settings;
    bool configurationLoaded = false;

    // One counter numbers both session and named channels; it is raised before use, so 0 is never
    // handed out at the start and can mean "no channel".
    std::uint32_t channelCounter = 0;
    std::vector<std::pair<std::uint32_t, std::string>> sessionChannels;
    std::vector<std::pair<std::string, std::uint32_t>> namedChannels; // sorted by name
    // Steady time, so setting the system clock neither hastens nor delays the pruning.
    std::chrono::steady_clock::time_point lastPruningSteady = platform::NowSteady();

    std::array<TRingSlot, kLogRingSize> ring{};
    // The number the next entry will get; the newest entry present is one below it.
    std::atomic<std::uint64_t> nextSequence{1};

    // The name as configured, with the rotation part inserted but not yet resolved to a host path.
    // It stays in use until the day differs from lastWriteDay.
    std::string currentFileName;
    int lastWriteDay = 0;

    std::function<bool(std::uint32_t, const std::string&)> reportEnabled;
};

// Built on first use, which C++ makes thread-safe, so logging works even from the initialisation
// of other static objects.
TLogState& State() {
    static TLogState state;
    return state;
}

// Taken by PushLogRing while it holds the state lock. A waiter must therefore never take the state
// lock while holding this one, or the two could block each other.
std::mutex g_ringWaitLock;
std::condition_variable g_ringWait;
std::mutex g_debugLock;
// Held across whole report operations, so no line can be added between the reading and the
// rewriting in RemoveMailedReportText.
std::mutex g_reportLock;

// The caller holds the state lock. Sequence 1 goes to slot 0, and sequence kLogRingSize + 1 lands
// there again, replacing the oldest entry.
void PushLogRing(TLogState& s, std::string_view entry) {
    const std::uint64_t sequence = s.nextSequence.load();
    TRingSlot& slot = s.ring[(sequence - 1) % kLogRingSize];
    const std::size_t length = std::min(entry.size(), kLogRingTextLimit);
    std::memcpy(slot.text.data(), entry.data(), length);
    slot.text[length] = '\0';
    slot.sequence = sequence;
    // Raised after the slot is complete, since this store is what tells waiters that the entry
    // exists.
    s.nextSequence.store(sequence + 1);
    { std::lock_guard wake(g_ringWaitLock); }
    // The empty lock block before this closes a gap: a waiter that has tested the number but does
    // not sleep yet still holds that lock, so the wake-up cannot fall between its test and its
    // sleep.
    g_ringWait.notify_all();
}

// The caller holds the state lock, which protects the current name and day and keeps lines in
// order. Failures are swallowed, and the line is lost.
void WriteLogFile(TLogState& s, std::string_view line) {
    if (!s.settings.logToFile) {
        return;
    }
    try {
        const Clock::time_point now = platform::NowUtc();
        const TToday today = TodayOf(storage::Now());
        // The low byte of the level chooses the rotation: 1 by weekday, 2 by day of the month, 3
        // by month; other values keep a single file.
        const std::uint32_t rotation = s.settings.loggingLevel & 0xFF;
        std::string name = s.currentFileName;
        // The name is worked out on the first line of a day and then reused, so changed settings
        // for name or rotation wait for the next day unless ResetLogFileDay is called.
        if (today.number != s.lastWriteDay) {
            const std::string logFilename =
                s.settings.logFilename.empty() ? DefaultLogFilename() : s.settings.logFilename;
            name = GetLogFileName(logFilename, rotation, today.day, today.month, today.weekday);
            // A rotating log reuses its names: the same weekday's, day's or month's file of an
            // earlier period goes. A single file is always the current log and is never
            // deleted, however old it is.
            if (rotation >= 1 && rotation <= 3 && name != s.currentFileName) {
                // Age decides, because after a restart currentFileName is empty and today's own
                // file reaches this test too. With weekday names, a file last written seven days
                // ago is deleted, while one written an hour ago is continued.
                const std::string path = ResolveLogPath(name);
                struct stat info {};
                if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    now - Clock::from_time_t(info.st_mtime) > std::chrono::hours(24 * 5)) {
                    ::unlink(path.c_str());
                }
            }
            s.currentFileName = name;
        }
        const std::string path = ResolveLogPath(name);
        // A missing folder is not created. The day is left unrecorded as well, so the next line
        // works out the name afresh and writing resumes once the folder is there.
        if (!platform::FolderExists(FolderOf(path))) {
            return;
        }
        s.lastWriteDay = today.number;
        AppendLine(path, line);
    } catch (...) {
        // The log never fails its caller.
    }
}

// Ring entry and file line of a channel record ("+ ..." / "- ...").
void LogChannelRecord(TLogState& s, const std::string& record) {
    PushLogRing(s, record);
    WriteLogFile(s, record);
}

// The caller holds the state lock. Channel 0, a closed channel and an unknown number all give an
// empty name.
std::string ChannelName(const TLogState& s, std::uint32_t channel) {
    if (channel == 0) {
        return {};
    }
    for (const auto& [number, description] : s.sessionChannels) {
        if (number == channel) {
            return description;
        }
    }
    for (const auto& [name, number] : s.namedChannels) {
        if (number == channel) {
            return name;
        }
    }
    return {};
}

} // namespace

void SetLogSettings(const TLogSettings& settings) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    s.settings = settings;
}

// Zero differs from any date number, so the next line written works out the file name again from
// the current settings.
void ResetLogFileDay() {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    s.lastWriteDay = 0;
}

TLogSettings GetLogSettings() {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    return s.settings;
}

std::string DefaultLogFilename() {
    return ProgramFolder() + "LOG.TXT";
}

// LogException stays silent until this is set; LogEvent does not look at it.
void SetConfigurationLoaded(bool loaded) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    s.configurationLoaded = loaded;
}

bool ConfigurationLoaded() {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    return s.configurationLoaded;
}

std::string NowText() {
    return storage::FormatDateTimeDMY(storage::Now());
}

// Ring, file and event queue are served under one hold of the lock, so events from different
// threads appear in the same order in the ring and in the file.
void LogEvent(std::uint32_t classes, std::uint32_t channel, std::string_view text) {
    try {
        // Cut before the prefix is added, so the limit applies to the caller's text alone.
        std::string clean = CutText(text);
        TLogState& s = State();
        std::lock_guard guard(s.lock);
        for (char& c : clean) {
            // Keeps one event on one line: a CR LF inside the text becomes two blanks. Bytes above
            // 127, as in UTF-8 text, are left alone whether char is signed or not.
            if (c >= 1 && c <= 31) {
                c = ' ';
            }
        }
        const std::string channelName = ChannelName(s, channel);
        // Classes 4 on channel 10 start the entry with "00000004 0000000A". The ring entry carries
        // no time; the file line has it after the channel.
        PushLogRing(s, Hex8(classes) + " " + Hex8(channel) + " " + clean);
        WriteLogFile(s, Hex8(classes) + " " + Hex8(channel) + " " + NowText() + " " + clean);
        QueueEventLogLine(classes, channel, channelName, clean);
    } catch (...) {
        // Out of memory at worst; the log call never raises.
    }
}

// The channel is looked up first, so for a new name its "+" record precedes the event.
void LogNamedEvent(std::uint32_t classes, std::string_view channelName, std::string_view text) {
    LogEvent(classes, GetNamedChannel(channelName), text);
}

std::uint32_t OpenLogChannel(std::string_view description) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    const std::uint32_t number = ++s.channelCounter;
    s.sessionChannels.emplace_back(number, std::string(description));
    LogChannelRecord(s, "+ " + Hex8(number) + " " + std::string(description));
    return number;
}

void CloseLogChannel(std::uint32_t channel) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    // An unknown or already closed number writes no record, so closing twice is harmless. Named
    // channels are not found here; they go by pruning in GetNamedChannel.
    const auto it = std::find_if(s.sessionChannels.begin(), s.sessionChannels.end(),
                                 [&](const auto& entry) { return entry.first == channel; });
    if (it == s.sessionChannels.end()) {
        return;
    }
    s.sessionChannels.erase(it);
    LogChannelRecord(s, "- " + Hex8(channel));
}

// Names are matched without regard to ASCII case, and the spelling first used is the one kept and
// logged.
std::uint32_t GetNamedChannel(std::string_view name) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    const auto now = platform::NowSteady();
    // Both conditions must hold: more than five minutes since the last pruning and more than 100
    // names. With 101 names, 11 go, from the end of the alphabet. This runs before the search
    // because removal could invalidate the position found; a pruned name gets a new number when
    // used again.
    if (now - s.lastPruningSteady > std::chrono::minutes(5) && s.namedChannels.size() > 100) {
        while (s.namedChannels.size() > 90) {
            const std::uint32_t number = s.namedChannels.back().second;
            s.namedChannels.pop_back();
            LogChannelRecord(s, "- " + Hex8(number));
        }
        s.lastPruningSteady = now;
    }
    // Finds the first name not below the key: either the name itself or the place where inserting
    // it keeps the list sorted.
    auto it = std::lower_bound(
        s.namedChannels.begin(), s.namedChannels.end(), name,
        [](const auto& entry, std::string_view key) { return LessIgnoringCase(entry.first, key); });
    if (it != s.namedChannels.end() && SameTextIgnoringCase(it->first, name)) {
        return it->second;
    }
    // The base sets named channels apart from session channels: if two numbers were taken before,
    // this one is kNamedChannelBase + 3.
    const std::uint32_t number = kNamedChannelBase + ++s.channelCounter;
    s.namedChannels.insert(it, {std::string(name), number});
    LogChannelRecord(s, "+ " + Hex8(number) + " " + std::string(name));
    return number;
}

std::vector<std::pair<std::uint32_t, std::string>> OpenSessionChannels() {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    return s.sessionChannels;
}

void LogException(std::string_view message, std::string_view place) {
    if (!ConfigurationLoaded()) {
        return;
    }
    LogEvent(lcErrors | lcAlerts, 0,
             "EXCEPTION (" + std::string(message) + ") @ " + CutText(place));
}

void LogException(const std::exception& error, std::string_view place) {
    LogException(std::string_view(error.what()), place);
}

// To be called from within a catch block: the bare throw raises the exception being handled again
// to learn its type, and without one it would terminate the program.
void LogCurrentException(std::string_view place) {
    try {
        throw;
    } catch (const std::exception& e) {
        LogException(e, place);
    } catch (...) {
        LogException(std::string_view("Unknown exception"), place);
    }
}

std::uint64_t LogRingNextSequence() {
    return State().nextSequence.load();
}

// The caller keeps next between calls; it is moved past what was read. The result is the number of
// entries overwritten before they could be read.
std::uint64_t ReadLogRing(std::uint64_t& next, std::vector<TLogRingEntry>& out) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    const std::uint64_t end = s.nextSequence.load();
    // With the next number at kLogRingSize + 11, the oldest entry left is 11; a reader still at 1
    // is told that 10 were lost and continues from 11.
    const std::uint64_t oldest = end > kLogRingSize ? end - kLogRingSize : 1;
    std::uint64_t lost = 0;
    if (next < oldest) {
        lost = oldest - next;
        next = oldest;
    }
    for (; next < end; ++next) {
        const TRingSlot& slot = s.ring[(next - 1) % kLogRingSize];
        out.push_back({slot.sequence, std::string(slot.text.data())});
    }
    return lost;
}

// True once entry next exists, at once if it already does, and false on time-out. The test reads
// the atomic number without the state lock, so a waiting reader does not hold up logging.
bool WaitForLogRing(std::uint64_t next, std::chrono::milliseconds timeout) {
    std::unique_lock wait(g_ringWaitLock);
    return g_ringWait.wait_for(wait, timeout, [&] { return State().nextSequence.load() > next; });
}

// "LOG.TXT" becomes "LOGMon.TXT" by weekday on a Monday, "LOG_09.TXT" by day on the 9th and
// "LOG_03.TXT" by month in March.
std::string GetLogFileName(const std::string& logFilename, std::uint32_t rotation, int day,
                           int month, int weekday) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char insertion[16] = "";
    switch (rotation) {
    case 1:
        // The double remainder keeps the index within the table for negative values too: -1 gives
        // 6, "Sat".
        std::snprintf(insertion, sizeof insertion, "%s", kWeekdays[(weekday % 7 + 7) % 7]);
        break;
    case 2:
        std::snprintf(insertion, sizeof insertion, "_%02d", day);
        break;
    case 3:
        std::snprintf(insertion, sizeof insertion, "_%02d", month);
        break;
    default:
        return logFilename;
    }
    const auto separator = logFilename.find_last_of("\\/");
    const std::size_t baseStart = separator == std::string::npos ? 0 : separator + 1;
    auto dot = logFilename.find_last_of('.');
    // A dot in a folder name is no extension: for "/mail.d/log" the insertion goes at the very
    // end.
    if (dot == std::string::npos || dot < baseStart) {
        dot = logFilename.size();
    }
    // Five characters plus the three inserted make a base of at most eight: "maillog.txt" becomes
    // "maill_03.txt" in March.
    std::string base = logFilename.substr(baseStart, dot - baseStart).substr(0, 5);
    return logFilename.substr(0, baseStart) + base + insertion + logFilename.substr(dot);
}

// Independent of the log settings and of the state lock's data; it has a lock of its own and
// writes the kernel's thread id in hexadecimal, to tell threads apart.
void WriteDebugLog(std::string_view text) {
    try {
        char thread[16];
        std::snprintf(thread, sizeof thread, "%08X",
                      static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        const std::string line = NowText() + " " + thread + " " + CutText(text);
        std::lock_guard guard(g_debugLock);
        AppendLine(ProgramFolder() + "debuglog.txt", line);
    } catch (...) {
        // The debug log is best effort: a line that cannot be written is dropped.
    }
}

// Until a check is installed, AddReportLine writes nothing.
void SetReportEnabledCheck(
    std::function<bool(std::uint32_t kinds, const std::string& name)> check) {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    s.reportEnabled = std::move(check);
}

// The first matching bit in this order decides when several are set: rkList with rkDelivery gives
// the list's file. Writing, reading and removing all take the name from here, so they meet at the
// same file.
std::string ReportFileName(std::uint32_t kinds, std::string_view objectName) {
    if (kinds & rkDialup) {
        return "dialup";
    }
    if (kinds & rkList) {
        return "list~" + std::string(objectName);
    }
    if (kinds & rkArchive) {
        return "archive~" + std::string(objectName);
    }
    if (kinds & rkDelivery) {
        return "delivery";
    }
    if (kinds & rkBarring) {
        return "barring";
    }
    return "report";
}

void AddReportLine(std::uint32_t kinds, std::string_view objectName, std::string_view text) {
    try {
        // Copied under the state lock but called after its release, so a slow check does not hold
        // up logging. It does run under g_reportLock, which is not recursive, so a check must not
        // add, read or remove report text itself.
        std::function<bool(std::uint32_t, const std::string&)> enabled;
        {
            TLogState& s = State();
            std::lock_guard guard(s.lock);
            enabled = s.reportEnabled;
        }
        const std::string name(objectName);
        std::lock_guard guard(g_reportLock);
        if (!enabled || !enabled(kinds, name)) {
            return;
        }
        const std::string database = DatabaseFolder();
        if (database.empty()) {
            return;
        }
        // The result of creating the folder is ignored, as it normally exists already; if it
        // really is missing, opening the file fails and the line is dropped.
        const std::string folder = platform::ToHostPath(database, "reports\\");
        ::mkdir(folder.c_str(), platform::kPrivateFolderMode);
        const std::string path =
            platform::ToHostPath(database, "reports\\" + ReportFileName(kinds, name));
        AppendSharedLine(path, NowText() + "|" + CutText(text));
    } catch (...) {
        // A report line that cannot be written is dropped: reporting never stops its caller.
    }
}

namespace {

// The host path of a report file; empty while the database folder is not known.
std::string ReportFilePath(std::uint32_t kinds, std::string_view objectName) {
    const std::string database = DatabaseFolder();
    if (database.empty()) {
        return {};
    }
    return platform::ToHostPath(database, "reports\\" + ReportFileName(kinds, objectName));
}

// Opens an existing report file for reading through the sharing table, waiting while a writer
// holds it; an invalid handle when there is no such file.
platform::TFileHandle OpenReportFile(const std::string& path) {
    try {
        return platform::OpenFileRetrying(path, platform::fmOpenRead | platform::fmShareDenyWrite);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw;
    }
}

} // namespace

// The text is cleared first, so a false result leaves it empty. False means no database folder or
// no such file; other errors reach the caller as exceptions.
bool ReadReportFile(std::uint32_t kinds, std::string_view objectName, std::string& text) {
    text.clear();
    const std::string path = ReportFilePath(kinds, objectName);
    if (path.empty()) {
        return false;
    }
    std::lock_guard guard(g_reportLock);
    platform::TFileHandle file = OpenReportFile(path);
    if (!file.IsOpen()) {
        return false;
    }
    text = platform::ReadAll(file.Fd(), path);
    return true;
}

// Takes away what was mailed and keeps lines added since: with 100 bytes mailed and 130 now in the
// file, the last 30 remain.
void RemoveMailedReportText(std::uint32_t kinds, std::string_view objectName,
                            std::string_view mailed) {
    const std::string path = ReportFilePath(kinds, objectName);
    if (path.empty()) {
        return;
    }
    std::lock_guard guard(g_reportLock);
    std::string text;
    {
        // The inner block closes the handle, and so gives up its share of the file, before the
        // file is deleted or replaced below.
        platform::TFileHandle file = OpenReportFile(path);
        if (!file.IsOpen()) {
            return;
        }
        text = platform::ReadAll(file.Fd(), path);
    }
    if (!std::string_view(text).starts_with(mailed)) {
        return; // not the text that was mailed: it stays for the next report
    }
    if (text.size() == mailed.size()) {
        platform::DeleteFile(path);
    } else {
        // Replaced in one step, so a failure on the way does not leave half of the remaining
        // lines.
        platform::WriteFileAtomic(path, std::string_view(text).substr(mailed.size()));
    }
}

// The ring and its numbering are left as they are, so positions held by readers stay valid across
// a reset.
void ResetLogForTest() {
    TLogState& s = State();
    std::lock_guard guard(s.lock);
    s.settings = {};
    s.configurationLoaded = false;
    s.channelCounter = 0;
    s.sessionChannels.clear();
    s.namedChannels.clear();
    s.lastPruningSteady = platform::NowSteady();
    s.currentFileName.clear();
    s.lastWriteDay = 0;
    s.reportEnabled = nullptr;
}

} // namespace vorlix::runtime
