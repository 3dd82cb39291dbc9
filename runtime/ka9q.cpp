// ka9q.cpp - the spool-directory mail gateway.
#include "runtime/ka9q.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "runtime/consolelink.h"
#include "runtime/listener.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;

// The longest line read from a ".wrk" file: an envelope line is an address, so a file without
// line ends is never read into memory whole.
constexpr std::size_t kEnvelopeLineLimit = 4096;
// The slice of the loop's waits, so that an abort or shut-down is seen at once.
constexpr auto kWaitSlice = 250ms;

std::mutex g_timingsLock;
TGatewayTimings g_timings;

// Returns a copy taken under the lock, so the caller works with one consistent set of times even
// if SetGatewayTimingsForTest replaces them meanwhile.
TGatewayTimings Timings() {
    std::lock_guard guard(g_timingsLock);
    return g_timings;
}

// The file name without its extension ("ABC.TXT" -> "ABC").
std::string BaseOf(const std::string& name) {
    // Cuts at the last dot, so "a.b.txt" gives "a.b". A name without a dot is returned whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The companion of a ".txt" file: the file of the same base name and the extension ".wrk" in
// any letter case, the one of the same letter case first; empty when there is none.
std::string FindCompanion(const std::string& folder, const std::string& textName) {
    const std::string wanted = BaseOf(textName) + ".wrk";
    const std::string lowerWanted = platform::LowerCaseAscii(wanted);
    std::string found;
    for (const platform::TSearchRec& rec : platform::FindFiles(folder, "*.wrk", 0)) {
        if (platform::LowerCaseAscii(rec.Name) != lowerWanted) {
            continue;
        }
        // Compares the base names alone, as the extension's letter case does not matter. For
        // "ABC.TXT" a file "ABC.WRK" is returned at once, while "abc.wrk" is remembered and used
        // when the loop ends without a closer match.
        if (BaseOf(rec.Name) == BaseOf(textName)) {
            return rec.Name;
        }
        if (found.empty()) {
            found = rec.Name;
        }
    }
    return found;
}

// A size and a time that tell whether a file changed since it failed.
std::string FileStamp(const std::string& path) {
    // A file that cannot be examined gets the fixed stamp "-". NoteFailure can therefore still
    // report a file that has vanished, and does not throw out of the handlers that call it because
    // of that.
    try {
        const auto time = platform::FileTime(path).time_since_epoch();
        return std::to_string(platform::FileSize(path)) + "/" + std::to_string(time.count());
    } catch (const std::exception&) {
        return "-";
    }
}

// Deletes a spool file that was routed; a file that cannot be deleted would be routed again at
// the next scan, so that is logged.
void DeleteSpoolFile(const std::string& path) {
    // The exception stops here because the message has already been delivered. Passed on, it would
    // make the importers record a failed import and would skip the deletion of the second file of
    // a pair.
    try {
        platform::DeleteFile(path);
    } catch (const std::exception& e) {
        LogEvent(lcErrors | lcAlerts, 0,
                 "GATEWAY: the routed spool file " + path + " could not be deleted (" + e.what() +
                     "); it will be routed again");
    }
}

} // namespace

void SetGatewayTimingsForTest(const TGatewayTimings& timings) {
    std::lock_guard guard(g_timingsLock);
    g_timings = timings;
}

// An empty result stands for both cases, no open database and a folder text that does not resolve.
// OpenWatch takes it as an invalid gateway.
std::string ResolveGatewayFolder(const std::string& folderText) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr) {
        return {};
    }
    try {
        return database->HostPath(database->ResolvePath(folderText));
    } catch (const std::invalid_argument&) {
        return {};
    }
}

// ---- the service ------------------------------------------------------------------------------

TKA9QService::TKA9QService(const storage::TServiceConfig& config)
    : TSocketThread(), m_config(config.Clone()), m_running(config.m_IdentityId) {
    LogEvent(lcSystemInformation, 0, "GATEWAY Service Loading on " + config.m_Port);
    SetSessionName("KA9Q Gateway");
    // On failure the object is still constructed, but without a watch; Execute sees that and
    // disconnects at once.
    if (!OpenWatch()) {
        ConsoleLink().ShowTimeoutMessage("Invalid gateway for KA9Q to monitor", "Gateway Service",
                                         0, "&OK", {}, {});
        return;
    }
    // Anyone who may write here may send mail in any sender's name.
    std::error_code error;
    const auto permissions = std::filesystem::status(m_directory, error).permissions();
    using std::filesystem::perms;
    // The error is tested first because a failed status call reports unknown permissions, a value
    // with all permission bits set, which would raise this alert for a folder that could not be
    // examined.
    if (!error && (permissions & (perms::group_write | perms::others_write)) != perms::none) {
        LogEvent(lcErrors | lcAlerts, 0,
                 "GATEWAY: other users may write to the spool folder " + m_directory +
                     " and so send mail in any sender's name; make it writable by the server's "
                     "user only");
    }
}

TKA9QService::~TKA9QService() {
    LogEvent(lcSystemInformation, 0,
             "GATEWAY Service Closing on " + (m_config ? m_config->m_Port : std::string()));
}

// Drops the old watch before anything can fail, so a false return leaves none behind. m_folderText
// keeps the text as configured, not the resolved path, since Execute compares it with the port
// setting to notice a change.
bool TKA9QService::OpenWatch() {
    m_watch.reset();
    m_folderText = m_config->m_Port;
    m_directory = ResolveGatewayFolder(m_folderText);
    if (m_directory.empty()) {
        return false;
    }
    try {
        m_watch.emplace(m_directory);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TKA9QService::SetMonitoringStatus() {
    SetStatus(kGatewayState, "KA9Q Gateway|<monitoring " + m_folderText + ">");
}

// True means the full time has passed, false that an abort or shut-down cut it short. A pause of
// 600 ms sleeps about 250, 250 and 100 ms, so a stop is noticed within roughly one slice. A time
// of zero returns true without sleeping unless a stop is already under way.
bool TKA9QService::Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!IsAborted() && !ShuttingDown()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= 0ms) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kWaitSlice));
    }
    return false;
}

void TKA9QService::Execute() {
    if (!m_watch) {
        Disconnect();
        return;
    }
    SetMonitoringStatus();
    // Makes the first pass scan without a signal, since files that were in the folder before the
    // watch was opened do not cause one.
    bool firstPass = true;
    auto lastScan = platform::NowSteady();
    while (!IsAborted() && !ShuttingDown()) {
        try {
            // Read once for the pass, so new timings take effect from the next one, apart from the
            // pause after an exception, which reads them again.
            const TGatewayTimings timings = Timings();
            if (const storage::TConfig* config = ServerConfig()) {
                m_config = RefreshServiceConfig(*config, std::move(m_config));
            }
            // The port setting holds the folder, so a changed text means another folder to watch.
            // If that one cannot be opened the loop ends and the service closes; it does not go on
            // with the old folder.
            if (m_config->m_Port != m_folderText) {
                if (!OpenWatch()) {
                    LogEvent(lcErrors, 0,
                             "Invalid gateway (" + m_config->m_Port + ") for KA9Q to monitor");
                    break;
                }
                SetMonitoringStatus();
            }
            // The wait for a change, in slices so that an abort ends it at once.
            bool changed = false;
            const auto waitEnd = std::chrono::steady_clock::now() + timings.changeWait;
            while (!changed && !IsAborted() && !ShuttingDown()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    waitEnd - std::chrono::steady_clock::now());
                if (left <= 0ms) {
                    break;
                }
                changed = m_watch->Wait(std::min<std::chrono::milliseconds>(left, kWaitSlice));
            }
            // The signal is used up and the watch armed again, so in this mode scans come from the
            // first pass and the rescan interval alone.
            if (changed && timings.ignoreChanges) {
                m_watch->Rearm();
                changed = false;
            }
            if (changed || firstPass) {
                firstPass = false;
                // Gives a program that is still writing time to finish its files, such as the .txt
                // and .wrk of one message, before they are read. A false result means the service
                // is stopping.
                if (!Pause(timings.settle)) {
                    break;
                }
                // Re-armed before the scan: a file that arrives during the scan is signalled
                // for the next pass rather than left for the rescan.
                m_watch->Rearm();
                Scan();
                SetMonitoringStatus();
                // Taken after the scan, so the rescan interval counts from the end of a scan and a
                // long one is not followed at once by another.
                lastScan = platform::NowSteady();
            } else if (platform::NowSteady() - lastScan > timings.rescan) {
                Scan();
                SetMonitoringStatus();
                lastScan = platform::NowSteady();
            }
        } catch (...) {
            // A pass that failed is given up; the next one starts afresh after a pause.
            Pause(Timings().changeWait);
        }
    }
    m_watch.reset();
    Disconnect();
}

void TKA9QService::Scan() {
    if (m_directory.empty()) {
        return;
    }
    std::set<std::string> seen;
    for (const char* mask : {"*.txt", "*.cno"}) {
        // The third character of the mask is the first letter of the extension: 't' for "*.txt",
        // 'c' for "*.cno". A new mask must keep this distinction.
        const bool pegasus = mask[2] == 'c';
        for (const platform::TSearchRec& rec : platform::FindFiles(m_directory, mask, 0)) {
            // Leaves without the clean-up at the end. The set of seen names is incomplete here,
            // and erasing by it would forget failures of files not yet visited.
            if (IsAborted() || ShuttingDown()) {
                return;
            }
            // Noted before the import, whatever its result, so that a failure recorded by this
            // very scan survives the clean-up below.
            seen.insert(rec.Name);
            SetStatus(kGatewayState, "KA9Q Gateway|Delivering " + rec.Name);
            const std::string path = platform::JoinPath(m_directory, rec.Name);
            if (pegasus) {
                ImportPegasusFile(path);
            } else {
                ImportKA9QMessage(path);
            }
        }
    }
    // A failed file that is gone is forgotten: one of its name later is logged afresh.
    std::erase_if(m_failures, [&seen](const auto& entry) { return !seen.contains(entry.first); });
}

bool TKA9QService::ImportKA9QMessage(const std::string& textPath) {
    try {
        const std::string folder = platform::ParentFolder(textPath);
        const std::string companion = FindCompanion(folder, platform::BaseName(textPath));
        if (companion.empty()) {
            NoteFailure(textPath, "no .wrk file beside it");
            return false;
        }
        const std::string workPath = platform::JoinPath(folder, companion);
        auto message = std::make_unique<storage::TMailMessage>();
        {
            platform::TTextFile work;
            work.OpenRead(
                platform::OpenFile(workPath, platform::fmOpenRead | platform::fmShareDenyWrite));
            std::string line;
            work.ReadLine(line, kEnvelopeLineLimit); // the destination host
            if (work.ReadLine(line, kEnvelopeLineLimit)) {
                message->SetSender(storage::Trim(line));
            }
            while (work.ReadLine(line, kEnvelopeLineLimit)) {
                const std::string recipient = storage::Trim(line);
                if (!recipient.empty()) {
                    message->AddRecipient(recipient);
                }
            }
            work.Close();
        }
        if (!message->LoadFromTextFile(textPath, storage::TMailMessage::TMessagePath::Host)) {
            NoteFailure(textPath, "the message could not be read");
            return false;
        }
        const std::string domain = storage::MessageConfig().LocalHost();
        storage::TMessageStringList& header = message->GetHeaderLines();
        // The two inserts form one header field. The second goes to index 1, directly below the
        // first, and its leading spaces mark it as a continuation line; without them it would be
        // taken for a field of its own.
        header.Insert(0, "Received: from " + domain + " by " + domain + " with KA9Q/" +
                             platform::VersionText());
        header.Insert(1, "          id " + message->GetName() + "; " + storage::InternetDateNow());
        const std::vector<std::string> missed =
            storage::MailServices().RouteMailMessage(*message, 0);
        // One recipient that could not be served is enough to keep both files in the folder, where
        // the next scan picks the message up again.
        if (!missed.empty()) {
            NoteFailure(textPath, std::to_string(missed.size()) +
                                      " recipient(s) could not be given the message");
            return false;
        }
        message.reset();
        // The .txt goes first because Scan looks for that name and not for "*.wrk". If the second
        // deletion fails, the .wrk left over does not start another delivery.
        DeleteSpoolFile(textPath);
        DeleteSpoolFile(workPath);
        NoteSuccess(textPath);
        return true;
    } catch (const std::exception& e) {
        NoteFailure(textPath, e.what());
        return false;
    }
}

bool TKA9QService::ImportPegasusFile(const std::string& path) {
    try {
        storage::TMailMessage message;
        // The file is kept while loading and deleted below once every recipient has been served,
        // so a routing failure leaves it for the next scan.
        if (!message.LoadFromPegasusFile(path, storage::TMailMessage::TPegasusFile::Keep,
                                         storage::TMailMessage::TMessagePath::Host)) {
            return false; // gone meanwhile
        }
        const std::vector<std::string> missed =
            storage::MailServices().RouteMailMessage(message, 0);
        if (!missed.empty()) {
            NoteFailure(path, std::to_string(missed.size()) +
                                  " recipient(s) could not be given the message");
            return false;
        }
        DeleteSpoolFile(path);
        NoteSuccess(path);
        return true;
    } catch (const std::exception& e) {
        NoteFailure(path, e.what());
        return false;
    }
}

void TKA9QService::NoteFailure(const std::string& path, const std::string& reason) {
    const std::string name = platform::BaseName(path);
    const std::string noted = FileStamp(path) + " " + reason;
    auto it = m_failures.find(name);
    // The same file failing for the same reason is logged once, not at every scan. A change of
    // size, time or reason makes the noted text differ, and the failure is logged again.
    if (it != m_failures.end() && it->second == noted) {
        return;
    }
    m_failures[name] = noted;
    LogEvent(lcErrors, 0,
             "GATEWAY: " + name + " in " + m_directory + " was not imported (" + reason +
                 "); it stays for the next scan");
}

// Forgets the earlier failure, so that a later file of the same name is reported even if its stamp
// and reason happen to match the old ones.
void TKA9QService::NoteSuccess(const std::string& path) {
    m_failures.erase(platform::BaseName(path));
}

// ---- starting -----------------------------------------------------------------------------------

bool StartKA9QService(const storage::TServiceConfig& config) {
    try {
        // True says that the thread was started, not that the folder is usable: with an invalid
        // folder the constructor shows its message and returns normally, and the thread ends as
        // soon as it runs.
        return StartSocketThread(std::make_unique<TKA9QService>(config)) != 0;
    } catch (...) {
        LogCurrentException("StartKA9QService");
        return false;
    }
}

void RegisterKA9QGateway() {
    // The gateway watches a folder and has no client connections to answer, so it registers a
    // starter of its own instead of a session factory as the finger service does.
    SetServiceStarter(storage::kServiceGateway, &StartKA9QService);
}

} // namespace vorlix::runtime
