// ka9q.h - the spool-directory mail gateway: TKA9QService watches a folder that a KA9Q NOS or
// Pegasus Mail installation drops its outgoing mail into and hands every message it finds to
// the mail router. (The other direction, mail for such a program written into a spool folder,
// is the message model's SaveToKA9QQueue and SaveToPegasusFile.)
//
// Files read, in the watched folder itself (no sub-folders, hidden or special files):
//   "*.txt"  a message (header lines, blank line, body) whose companion of the same name with
//            the extension ".wrk" (in any letter case) holds line 1 the destination host
//            (unused), line 2 the envelope sender and each further line one recipient. The
//            message gets two trace lines first ("Received: from D by D with KA9Q/V" and
//            "          id NAME; DATE").
//   "*.cno"  a Pegasus outgoing file (sender, "T"/"C"/"B" recipient lines, the message).
// The other program names these files, so they are found by masks that ignore letter case and
// read and deleted by their real names.
//
// Mail is accepted only once it is safe: a file is deleted only after the router gave back no
// recipient that missed the message (outside a router batch every store is flushed before the
// router returns). A file that cannot be read or routed stays where it is, is logged once (until
// it changes) and is tried again at every scan. Since the folder holds mail whose sender the
// dropping program names, only the server's user should be able to write to it: start-up makes
// "mail\ka9q\" private, and a configured folder that other users may write to is logged as a
// warning when the service starts.
//
// The watch loop: the first pass counts as a change; each pass refreshes the configuration copy
// (a new folder text is watched from then on; one that cannot be watched ends the service),
// waits up to 3 seconds for a change, and after a change waits 5 seconds (so that the other
// program finishes writing) and scans; without a change it scans again once 2 minutes have
// passed since the last scan. The rescan is measured on the platform clock, so a replaced clock
// moves it. This unit does not include Qt.
#pragma once

#include "platform/files.h"
#include "runtime/listener.h"
#include "runtime/sockthr.h"
#include "storage/services.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorlix::runtime {

// The state number of the gateway's row in the connection list.
inline constexpr int kGatewayState = 45;

// The watch loop's times. Tests shorten them; ignoreChanges makes the loop take a change signal
// for none, so that only the rescan finds new files.
struct TGatewayTimings {
    std::chrono::milliseconds changeWait{3000};
    std::chrono::milliseconds settle{5000};
    std::chrono::milliseconds rescan{120000};
    bool ignoreChanges = false;
};
// Any thread; a service reads them at each pass. TGatewayTimings{} restores the defaults.
void SetGatewayTimingsForTest(const TGatewayTimings& timings);

class TKA9QService : public TSocketThread {
public:
    // Logs "GATEWAY Service Loading on " + the folder text, keeps a copy of the configuration,
    // resolves the folder (relative to the database root unless the text is absolute or holds
    // ":" or "\\") and opens the change notification on it; when that fails, the timed message
    // "Invalid gateway for KA9Q to monitor" ("Gateway Service") is shown and the thread, once
    // started, ends at once. Start it with StartSocketThread.
    explicit TKA9QService(const storage::TServiceConfig& config);
    // Logs "GATEWAY Service Closing on " + the folder text.
    ~TKA9QService() override;

    // The host folder watched ("" when none could be resolved), and whether it is watched.
    const std::string& Directory() const { return m_directory; }
    bool Watching() const { return m_watch.has_value(); }

    // One scan of the folder: every "*.txt" with its companion, then every "*.cno".
    void Scan();
    // The imports of one file by its host path; true when the message went to the router and
    // its files were deleted.
    bool ImportKA9QMessage(const std::string& textPath);
    bool ImportPegasusFile(const std::string& path);

protected:
    void Execute() override;

private:
    // Resolves the configuration's folder text and opens the watch on it; false when either
    // fails (the watch is then closed).
    bool OpenWatch();
    void SetMonitoringStatus();
    // Waits up to the time given in short slices; false when aborted or shutting down.
    bool Pause(std::chrono::milliseconds time);
    // A file that failed is logged when its name, size, time or reason is new to the log.
    void NoteFailure(const std::string& path, const std::string& reason);
    void NoteSuccess(const std::string& path);

    std::unique_ptr<storage::TServiceConfig> m_config;
    std::string m_folderText; // the configuration's text the folder was resolved from
    std::string m_directory;
    std::optional<platform::TFolderWatch> m_watch;
    std::map<std::string, std::string> m_failures; // file name -> what was logged of it
    runtime::TServiceRunningMark m_running;        // last: see TServiceRunningMark
};

// The host folder of a gateway's folder text: below the database root (in its lower-case form)
// unless absolute; empty when there is no database or the text leaves the root.
std::string ResolveGatewayFolder(const std::string& folderText);

// Starts a gateway service thread for the configuration (service kind 4); true when started.
bool StartKA9QService(const storage::TServiceConfig& config);
// Installs StartKA9QService as the starter of service kind 4. Start-up calls it before the
// services start; any thread.
void RegisterKA9QGateway();

} // namespace vorlix::runtime
