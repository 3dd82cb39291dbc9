// diskspace.cpp - the disk-space check and its hourly warning to the postmaster.
#include "mail/diskspace.h"

#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/miscsys.h"
#include "storage/msgs.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vorlix::mail {

namespace {

// Decides whether a message still fits on the database's drive and, on a refusal, raises a
// warning. The free space is read first, from an installed reader or from the drive, then compared
// with the minimum and the message size. A refusal asks for the warning turn, and the thread that
// gets it logs the alert and routes a mail to the postmaster. One mutex guards the reader and the
// warning time. It is held for the reading and for the stamp in turn, but not while the mail is
// built and routed.
constexpr int kDiskSpaceMessageClass = 13;
constexpr storage::TDateTime kWarningInterval = 1.0 / 24.0; // one hour

// One instance serves the whole process. The configuration's warning time takes precedence over
// lastWarning whenever a configuration is loaded.
struct TDiskSpaceState {
    std::mutex lock; // the reader seam, and the check-and-stamp of the warning time
    std::function<std::int64_t()> reader;
    storage::TDateTime lastWarning = 0; // used while no configuration is loaded
};

TDiskSpaceState& State() {
    // The function-local static is built on first use, and C++ makes that construction
    // thread-safe, so callers need no set-up step.
    static TDiskSpaceState state;
    return state;
}

// Whether a warning is due now; stamps the time when it is.
bool TakeWarningTurn() {
    TDiskSpaceState& state = State();
    // Test and stamp happen under one lock. When two threads are refused together, the second sees
    // the first one's stamp and stays silent.
    std::lock_guard guard(state.lock);
    const storage::TDateTime now = storage::Now();
    storage::TConfig* config = runtime::ServerConfig();
    const storage::TDateTime last = config ? config->LastDiskSpaceWarning() : state.lastWarning;
    if (now - last <= kWarningInterval)
        return false;
    // The time is stamped before the warning is sent, so a warning that cannot be stored also uses
    // up the turn.
    if (config)
        config->SetLastDiskSpaceWarning(now);
    else
        state.lastWarning = now;
    return true;
}

// The warning goes to the log as an alert, and to the postmaster; when it cannot be stored
// (the disk is full, after all) it goes to standard error too, so somebody hears of it.
void SendWarning(std::int64_t freeBytes, std::int64_t minimum) {
    const std::string text = "Disk Space Warning: " + std::to_string(freeBytes) +
                             " bytes free for the database, at least " + std::to_string(minimum) +
                             " required; messages are refused and held until there is room";
    runtime::LogEvent(runtime::lcAlerts | runtime::lcErrors, 0, text);
    bool stored = false;
    try {
        std::unique_ptr<storage::TMailMessage> warning = MakeDiskSpaceWarning(freeBytes, minimum);
        // An empty return counts as stored. Text in the return, or an exception, leads to the
        // standard error line below.
        stored = storage::MailServices().RouteMailMessage(*warning, 0).empty();
    } catch (const std::exception& e) {
        runtime::LogException(e, "CheckDiskSpace (Disk Space Warning)");
    }
    if (!stored)
        std::fprintf(stderr, "vorlix: %s (the warning to the postmaster could not be stored)\n",
                     text.c_str());
}

} // namespace

std::int64_t DatabaseDiskFreeSpace() {
    {
        TDiskSpaceState& state = State();
        // The reader runs with the lock held, so it must not call back into functions that take
        // this lock. The block ends before the drive is asked, which keeps that system call
        // outside the lock.
        std::lock_guard guard(state.lock);
        if (state.reader)
            return state.reader();
    }
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        return -1;
    return storage::DiskFreeSpace(database->HostRoot());
}

bool CheckDiskSpace(std::int64_t messageSize) {
    const std::int64_t freeBytes = DatabaseDiskFreeSpace();
    if (freeBytes < 0)
        return true; // not known: the check cannot refuse
    storage::TConfig* config = runtime::ServerConfig();
    const std::int64_t minimum = config ? config->MinimumDiskspace() : kDefaultMinimumDiskspace;
    // A negative size counts as 0, which leaves the minimum as the deciding limit.
    const std::int64_t size = messageSize < 0 ? 0 : messageSize;
    // Both limits must be exceeded, not just met. With a minimum of 5,242,880, a message of
    // 1,000,000 bytes asks for 4,000,000 and the minimum decides; one of 2,000,000 bytes needs
    // more than 8,000,000 free. The two limits cross at 1,310,720 bytes.
    if (freeBytes > 0 && freeBytes > minimum && freeBytes > 4 * size)
        return true;
    if (TakeWarningTurn())
        SendWarning(freeBytes, minimum);
    return false;
}

std::unique_ptr<storage::TMailMessage> MakeDiskSpaceWarning(std::int64_t freeBytes,
                                                            std::int64_t minimum) {
    storage::TMessageConfig& settings = storage::MessageConfig();
    const std::string postmaster = "postmaster@" + settings.LocalHost();
    auto message = std::make_unique<storage::TMailMessage>();
    message->SetSender(postmaster);
    message->AddRecipient(postmaster);
    // The first empty string ends the header fields and the body follows. A field added after it
    // would be read as body text.
    const std::string lines[] = {
        "Subject: Disk Space Warning",
        "Priority: High",
        "From: " + settings.GetPostmasterAddress(),
        "To: System Administrator <" + postmaster + ">",
        "Date: " + storage::InternetDateNow(),
        "",
        "Vorlix has measured the disk space available to the Database to be",
        std::to_string(freeBytes) + " bytes.  Vorlix requires at least " + std::to_string(minimum) +
            " bytes, and at least",
        "four times the size of any message being processed.",
        "Operations will not be carried out, and messages will be refused, until",
        "the problem is corrected.  Please inspect the event log for details",
        "on what actions were taken.",
        "",
        "This message will be repeated hourly until the situation is resolved.",
        "",
        "--",
        "Vorlix! System Services",
    };
    for (const std::string& line : lines)
        message->AddLine(line);
    message->SetMessageClass(kDiskSpaceMessageClass);
    return message;
}

void SetDiskFreeSpaceReaderForTest(std::function<std::int64_t()> reader) {
    // Takes the lock that the reading holds, so a swap waits until a running reader has returned.
    TDiskSpaceState& state = State();
    std::lock_guard guard(state.lock);
    state.reader = std::move(reader);
}

} // namespace vorlix::mail
