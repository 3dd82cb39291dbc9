// pending.cpp - the pending queue's scan and the inbound mail router thread.
#include "mail/pending.h"

#include "mail/localdelivery.h"
#include "mail/mailservices.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace vorlix::mail {

using storage::TMailMessage;

namespace {

std::atomic<TAddressCheck*> g_addressCheck{nullptr};

TAddressCheck& DefaultAddressCheck() {
    static TAddressCheck check;
    return check;
}

storage::TAFSDatabase& Database() {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::logic_error("no message database is open");
    return *database;
}

std::string PendingHostFolder() {
    return Database().HostPath(storage::kPendingFolder);
}

// When this process started: a temporary file older than that belongs to an earlier run.
const std::chrono::system_clock::time_point g_processStart = std::chrono::system_clock::now();

// A temporary queue file left by a crash: "index~<pid>~<n>.tmp" written before this process
// started, of a process that is gone, or of any process when it is older than an hour (a live
// writer finishes long before).
bool IsStaleTempFile(const platform::TSearchRec& file) {
    const std::string prefix = std::string(storage::kPendingSkipPrefix) + "~";
    if (!platform::StartsText(file.Name, prefix) || !platform::EndsText(file.Name, ".tmp"))
        return false;
    if (file.Time < g_processStart)
        return true;
    const auto age = std::chrono::system_clock::now() - file.Time;
    if (age > std::chrono::minutes(kStaleTempMinutes))
        return true;
    const std::size_t end = file.Name.find('~', prefix.size());
    if (end == std::string::npos)
        return false;
    int pid = 0;
    if (!storage::TryStrToInt(file.Name.substr(prefix.size(), end - prefix.size()), pid) ||
        pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Walks a stored form's lines from a position without holding any line: each line's offset,
// its length without the CR LF, whether CR LF ended it, and its first bytes (enough to tell a
// header field's name). Only CR LF ends a line; a lone CR or LF belongs to its line.
class TLineScanner {
public:
    static constexpr std::size_t kHeadBytes = 1024;
    struct TLine {
        std::int64_t start = 0;
        std::int64_t length = 0;
        bool ended = false;
        std::string head;
        std::int64_t End() const { return start + length + (ended ? 2 : 0); }
    };

    TLineScanner(platform::TStream& stream, std::int64_t from) : m_stream(stream), m_offset(from) {
        m_stream.SetPosition(from);
    }

    bool Next(TLine& line) {
        line.start = m_offset + static_cast<std::int64_t>(m_position);
        line.length = 0;
        line.ended = false;
        line.head.clear();
        bool any = false;
        for (;;) {
            const std::size_t end = m_buffer.find("\r\n", m_position);
            if (end != std::string::npos) {
                Take(line, end);
                m_position = end + 2;
                line.ended = true;
                return true;
            }
            // Everything but a last CR, which may begin the CR LF the next block ends.
            std::size_t stop = m_buffer.size();
            if (stop > m_position && m_buffer[stop - 1] == '\r')
                --stop;
            if (stop > m_position) {
                Take(line, stop);
                any = true;
            }
            if (!Refill()) {
                if (m_position < m_buffer.size()) {
                    Take(line, m_buffer.size());
                    any = true;
                }
                return any;
            }
        }
    }

private:
    void Take(TLine& line, std::size_t to) {
        line.length += static_cast<std::int64_t>(to - m_position);
        if (line.head.size() < kHeadBytes)
            line.head.append(m_buffer, m_position,
                             std::min(to - m_position, kHeadBytes - line.head.size()));
        m_position = to;
    }
    bool Refill() {
        m_offset += static_cast<std::int64_t>(m_position);
        m_buffer.erase(0, m_position);
        m_position = 0;
        char chunk[65536];
        const std::int64_t got = m_stream.Read(chunk, sizeof chunk);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    platform::TStream& m_stream;
    std::int64_t m_offset; // the file offset of the buffer's first byte
    std::string m_buffer;
    std::size_t m_position = 0;
};

// Copies the bytes [from, to) of the stream into the part.
void CopyRange(platform::TStream& stream, std::int64_t from, std::int64_t to,
               storage::TQueueFileWriter& part) {
    stream.SetPosition(from);
    char chunk[65536];
    while (from < to) {
        const std::int64_t want = std::min<std::int64_t>(to - from, sizeof chunk);
        const std::int64_t got = stream.Read(chunk, want);
        if (got <= 0)
            throw std::runtime_error("the queue file ended early");
        part.AppendText(std::string_view(chunk, static_cast<std::size_t>(got)));
        from += got;
    }
}

// A header line that begins a field (not folded, a name before a ":"), and that name.
bool FieldName(std::string_view line, std::string& name) {
    if (line.empty() || line.front() == ' ' || line.front() == '\t')
        return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = storage::Trim(line.substr(0, colon));
    return true;
}

// The fields a message/partial's part 1 carries in its enclosed header: those that a reader
// who joins the parts takes from there, not from the part's own header (the MIME rule).
bool IsEnclosedField(std::string_view name) {
    return platform::StartsText(name, "Content-") || platform::SameText(name, "Subject") ||
           platform::SameText(name, "Message-ID") || platform::SameText(name, "Encrypted") ||
           platform::SameText(name, "MIME-Version");
}

// The parts' own headers keep every other field of the message, and its Message-ID.
bool IsOuterField(std::string_view name) {
    return !IsEnclosedField(name) || platform::SameText(name, "Message-ID");
}

// The longest Subject text the parts' own Subject fields repeat (the enclosed header keeps the
// whole of it).
constexpr std::size_t kSplitSubjectBytes = 998;

std::string FormatSplitSubject(const std::string& subject, int part, int total) {
    return subject + " [" + std::to_string(part) + "/" + std::to_string(total) + "]";
}

// How a queue file is split: where its header and body begin, and where each part after the
// first begins. Parts end at line ends only, so that joined they give the message back as it
// was, however long its lines.
struct TSplitPlan {
    storage::TStoredEnvelope envelope;
    std::int64_t bodyStart = 0; // the empty line that ends the header
    std::vector<std::int64_t> cuts;
    std::string subject;
    // Why the file goes whole: it is a part already, its header alone is over the part size,
    // or its lines leave one part only. Empty when it is split.
    std::string whole;
};

TSplitPlan PlanSplit(platform::TStream& source, std::int64_t partSize) {
    TSplitPlan plan;
    plan.envelope = storage::ReadStoredEnvelope(source);
    const std::int64_t size = source.Size();
    if (!plan.envelope.valid) {
        plan.whole = "no envelope";
        return plan;
    }
    TLineScanner scanner(source, plan.envelope.messageStart);
    TLineScanner::TLine line;
    std::string name;
    bool inSubject = false;
    bool anySubject = false;
    plan.bodyStart = size;
    while (scanner.Next(line)) {
        if (line.length == 0 && line.ended) {
            plan.bodyStart = line.start;
            break;
        }
        if (FieldName(line.head, name)) {
            inSubject = platform::SameText(name, "Subject");
            if (inSubject) {
                std::string value = storage::Trim(line.head);
                value.erase(0, std::min(value.size(), name.size() + 1));
                if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                if (anySubject)
                    plan.subject += ", ";
                plan.subject += value;
                anySubject = true;
            } else if (platform::SameText(name, "Content-Type")) {
                const std::string value = storage::LowerCase(
                    storage::Trim(std::string_view(line.head).substr(line.head.find(':') + 1)));
                if (platform::StartsText(value, "message/partial"))
                    plan.whole = "a part already";
            }
        } else if (inSubject) {
            plan.subject += ' ';
            plan.subject += line.head;
        }
        if (plan.subject.size() > kSplitSubjectBytes)
            plan.subject.resize(kSplitSubjectBytes);
    }
    if (!plan.whole.empty())
        return plan;
    if (plan.bodyStart - plan.envelope.messageStart > partSize) {
        plan.whole = "its header is larger than a part";
        return plan;
    }
    // The first part counts from the file's start, as the decision to split did.
    std::int64_t partStart = 0;
    while (scanner.Next(line)) {
        const std::int64_t end = line.End();
        if (end - partStart >= partSize && end < size) {
            plan.cuts.push_back(end);
            partStart = end;
        }
    }
    if (plan.cuts.empty())
        plan.whole = "its lines make one part";
    return plan;
}

// Copies the header lines of the fields that pass the test, with their folded lines.
void CopyHeaderFields(platform::TStream& scan, platform::TStream& copy, const TSplitPlan& plan,
                      bool (*wanted)(std::string_view), storage::TQueueFileWriter& part) {
    TLineScanner scanner(scan, plan.envelope.messageStart);
    TLineScanner::TLine line;
    std::string name;
    bool take = false;
    while (scanner.Next(line) && line.start < plan.bodyStart) {
        if (FieldName(line.head, name))
            take = wanted(name);
        if (take)
            CopyRange(copy, line.start, line.End(), part);
    }
}

} // namespace

// ---- the queue ---------------------------------------------------------------------------------

std::vector<std::string> ListPendingFiles(const std::set<std::string>& passOver) {
    platform::TCriticalSectionGuard guard(storage::PendingLock());
    const std::string folder = PendingHostFolder();
    // One listing without a stat per file: a queue of thousands costs one read of the folder.
    std::vector<std::string> names = platform::ListFileNames(folder);
    std::vector<std::string> taken;
    taken.reserve(names.size());
    for (std::string& fileName : names) {
        if (platform::StartsText(fileName, storage::kPendingSkipPrefix)) {
            const std::string path = platform::JoinPath(folder, fileName);
            platform::TSearchRec file;
            file.Name = fileName;
            try {
                file.Time = platform::FileTime(path);
            } catch (const std::exception&) {
                continue; // gone meanwhile
            }
            if (IsStaleTempFile(file)) {
                try {
                    platform::DeleteFile(path);
                    runtime::LogEvent(runtime::lcMailRouters, 0,
                                      "Deleted the left-over queue file " + fileName);
                } catch (const std::exception&) {
                    // Tried again on the next scan.
                }
            }
            continue;
        }
        if (fileName.front() == '.' || passOver.count(storage::LowerCase(fileName)))
            continue;
        std::string name = fileName;
        const std::string safe = storage::PendingFileName(fileName);
        if (!safe.empty() && safe != fileName) {
            try {
                platform::RenameNoReplace(platform::JoinPath(folder, fileName),
                                          platform::JoinPath(folder, safe), true);
                name = safe;
            } catch (const std::exception&) {
                // The old name stays.
            }
        }
        if (passOver.count(storage::LowerCase(name)))
            continue;
        taken.push_back(std::move(name));
    }
    // Names begin with the hours and a counter, so their order is roughly the order of arrival.
    std::sort(taken.begin(), taken.end());
    return taken;
}

std::int64_t FindNextPendingFile(std::string& name, const std::set<std::string>& passOver) {
    for (const std::string& candidate : ListPendingFiles(passOver)) {
        try {
            const std::int64_t size =
                platform::FileSize(platform::JoinPath(PendingHostFolder(), candidate));
            name = candidate;
            return size;
        } catch (const std::exception&) {
            // Gone meanwhile: the next one.
        }
    }
    return -1;
}

namespace {

// Writes the queue file's message for the recipients only into the folder and deletes the
// queue file; throws when it cannot (the queue file stays).
void CopyForRecipients(const std::string& name, const std::vector<std::string>& recipients,
                       const std::string& folder) {
    const std::string path = platform::JoinPath(PendingHostFolder(), name);
    {
        platform::TFileStream source(path, platform::fmOpenRead | platform::fmShareDenyWrite);
        const storage::TStoredEnvelope envelope = storage::ReadStoredEnvelope(source);
        storage::TQueueFileWriter kept;
        kept.Create(name, folder);
        kept.AppendSender(envelope.sender);
        for (const std::string& recipient : recipients)
            kept.AppendRecipient(recipient);
        source.SetPosition(envelope.messageStart);
        char chunk[65536];
        for (std::int64_t got; (got = source.Read(chunk, sizeof chunk)) > 0;)
            kept.AppendText(std::string_view(chunk, static_cast<std::size_t>(got)));
        kept.Commit(false);
    }
    platform::DeleteFile(path);
}

} // namespace

bool RequeueForRecipients(const std::string& name, const std::vector<std::string>& recipients) {
    try {
        CopyForRecipients(name, recipients, storage::kPendingFolder);
        return true;
    } catch (const std::exception& e) {
        // The whole file waits instead: the others may get a second copy, nobody loses it.
        runtime::LogEvent(runtime::lcErrors | runtime::lcMailRouters, 0,
                          "Could not requeue " + name + " (" + e.what() + "): it waits whole");
        return false;
    }
}

bool KeepForRecipients(const std::string& name, const std::vector<std::string>& recipients) {
    try {
        CopyForRecipients(name, recipients, kLostAndFoundFolder);
        return true;
    } catch (const std::exception& e) {
        runtime::LogEvent(runtime::lcErrors | runtime::lcMailRouters, 0,
                          "Could not keep " + name + " in lost+found (" + e.what() +
                              "): moving it whole");
        return MoveToLostAndFound(name);
    }
}

bool MoveToLostAndFound(const std::string& name) {
    try {
        storage::TAFSDatabase& database = Database();
        const std::string from = platform::JoinPath(PendingHostFolder(), name);
        const std::string folder = database.HostPath(kLostAndFoundFolder);
        platform::MakeFolderTree(folder);
        std::string target = name;
        for (int attempt = 0;; ++attempt) {
            try {
                platform::RenameNoReplace(from, platform::JoinPath(folder, target), true);
                return true;
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists || attempt >= 100)
                    throw;
            }
            target = storage::LowerCase(name + "." + TMailMessage::MakeMessageName());
        }
    } catch (const std::exception& e) {
        runtime::LogEvent(runtime::lcErrors | runtime::lcMailRouters, 0,
                          "Could not move " + name + " to lost+found (" + e.what() + ")");
        return false;
    }
}

// ---- the steps of routing ----------------------------------------------------------------------

bool TAddressCheck::CheckReturnAddress(storage::TMailMessage& /*message*/,
                                       const std::string& /*recipient*/,
                                       std::string& /*newRecipient*/, std::string& /*note*/) {
    return false;
}

void SetAddressCheck(TAddressCheck* check) {
    g_addressCheck.store(check);
}

TAddressCheck& AddressCheck() {
    if (TAddressCheck* check = g_addressCheck.load())
        return *check;
    return DefaultAddressCheck();
}

void ApplySortingRules(TMailMessage& message, const std::vector<std::string>& rules) {
    bool first = true;
    for (const std::string& rule : rules) {
        const std::size_t bar = rule.find('|');
        if (bar == std::string::npos)
            continue;
        const std::string filter = rule.substr(0, bar);
        const std::string targets = rule.substr(rule.rfind('|') + 1);
        if (!message.MatchesFilter(filter))
            continue;
        if (first)
            message.GetRecipients().Clear();
        first = false;
        platform::TStringList pieces;
        storage::SplitQuoted(targets, pieces, storage::TCharSet(" ,;"));
        for (int i = 0; i < pieces.GetCount(); ++i)
            message.AddRecipient(pieces.Get(i));
    }
}

// ---- the router ------------------------------------------------------------------------------

TMailRouter::TMailRouter() {
    SetSessionName("Mail Router");
}

void TMailRouter::WaitForMail() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(kRouterWaitMilliseconds);
    while (!IsAborted() && !runtime::ShuttingDown()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            return;
        if (storage::PendingMailEvent().Wait(std::min(left, milliseconds(250))) ==
            platform::TWaitResult::Signaled)
            return;
    }
}

void TMailRouter::Execute() {
    // A routing in progress stops between recipients once this thread is aborted.
    SetRoutingThread(this);
    struct TUninstall {
        ~TUninstall() { SetRoutingThread(nullptr); }
    } uninstall;
    // What a previous run left in the queue is routed at once, not after the first wait.
    bool first = true;
    while (!IsAborted() && !runtime::ShuttingDown()) {
        SetStatus(kRouterState, "Mail Router (In)|Idle");
        if (!first)
            WaitForMail();
        first = false;
        storage::PendingMailEvent().Reset();
        if (IsAborted() || runtime::ShuttingDown())
            break;
        if (IsPaused())
            continue;
        RoutePendingFiles();
    }
    Disconnect();
}

int TMailRouter::RoutePendingFiles() {
    storage::TConfig* config = runtime::ServerConfig();
    if (!config || !storage::MessageDatabase())
        return 0;
    std::set<std::string> passOver;
    int taken = 0;
    // The mailbox stores stay open while the queue keeps the router busy; they are given back
    // once a minute too, so a mailbox can be renamed under steady load.
    TDeliveryStoreKeeper keeper;
    auto keptSince = std::chrono::steady_clock::now();
    // The deliveries of up to kRouteBatchSize messages share their flushes.
    storage::TAFSSyncBatch batch;
    m_batch = &batch;
    struct TBatchEnd {
        TMailRouter& router;
        ~TBatchEnd() {
            try {
                router.CommitBatch();
            } catch (const std::exception& e) {
                runtime::LogException(e, "Mail Router (Inbound) flushing deliveries");
            }
            router.m_batch = nullptr;
            router.m_routedFiles.clear();
        }
    } batchEnd{*this};
    auto commit = [this] {
        try {
            CommitBatch();
        } catch (const std::exception& e) {
            runtime::LogException(e, "Mail Router (Inbound) flushing deliveries");
            m_routedFiles.clear();
        }
    };
    // The queue is listed once for every file it holds now; files that come meanwhile are
    // found by the next listing of the same pass.
    while (!IsAborted() && !runtime::ShuttingDown()) {
        std::vector<std::string> names;
        try {
            names = ListPendingFiles(passOver);
        } catch (const std::exception& e) {
            runtime::LogException(e, "Mail Router (Inbound) listing the queue");
            break;
        }
        if (names.empty())
            break;
        for (const std::string& name : names) {
            if (IsAborted() || runtime::ShuttingDown())
                break;
            const std::string path = platform::JoinPath(PendingHostFolder(), name);
            std::int64_t size = 0;
            try {
                size = platform::FileSize(path);
            } catch (const std::exception&) {
                continue; // gone meanwhile
            }
            ++taken;
            if (std::chrono::steady_clock::now() - keptSince > kStoreKeepTime) {
                keeper.Release();
                keptSince = std::chrono::steady_clock::now();
            }
            RouteOne(*config, name, size);
            if (m_routedFiles.size() >= kRouteBatchSize)
                commit();
            // A file still there could be neither routed nor moved (or waits for the batch's
            // commit): not again in this pass.
            try {
                if (platform::FileExists(path))
                    passOver.insert(storage::LowerCase(name));
            } catch (const std::exception&) {
                passOver.insert(storage::LowerCase(name));
            }
        }
        commit();
    }
    return taken;
}

void TMailRouter::CommitBatch() {
    if (m_batch)
        m_batch->Commit();
    for (const std::string& path : m_routedFiles) {
        try {
            platform::DeleteFile(path);
        } catch (const std::exception& e) {
            runtime::LogException(e, "Mail Router (Inbound) removing " + path);
        }
    }
    m_routedFiles.clear();
}

void TMailRouter::RouteOne(storage::TConfig& config, const std::string& name, std::int64_t size) {
    const std::int64_t partSize = SplitPartSize(*config.Settings());
    const bool split = partSize > 0 && size - kSplitSlack > partSize;
    try {
        if (split)
            SplitFile(name, size);
        else
            RouteFile(name);
    } catch (const std::exception& e) {
        runtime::LogException(
            e,
            (split ? "Mail Splitter from pending for " : "Mail Router from Pending for ") + name);
        try {
            // What reached some recipients goes to disk before the file moves away.
            CommitBatch();
        } catch (const std::exception& flush) {
            runtime::LogException(flush, "Mail Router (Inbound) flushing deliveries");
        }
        MoveToLostAndFound(name);
    }
}

void TMailRouter::RouteFile(const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    runtime::LogEvent(runtime::lcMailRouters, 0, "Routing (Inbound) " + name);
    SetStatus(kRouterState, "Mail Router (In)|Routing " + name);
    const std::string path = platform::JoinPath(PendingHostFolder(), name);

    std::unique_ptr<TMailMessage> message;
    {
        platform::TFileStream stream(path, platform::fmOpenRead | platform::fmShareDenyWrite);
        if (!storage::MailServices().CheckDiskSpace(stream.Size())) {
            // Accepted mail waits in the queue for space; it is tried again on a later pass.
            runtime::LogEvent(runtime::lcAlerts | runtime::lcSummary, 0,
                              "Out of disk space: holding " + name);
            return;
        }
        try {
            message = TMailMessage::CreateFromFileStream(stream, true);
        } catch (const std::exception& e) {
            runtime::LogException(e, "Mail Router (Inbound) load message " + name);
            stream.Close();
            MoveToLostAndFound(name);
            return;
        }
    }
    // The message keeps the name it was queued under, so that a second routing of the same
    // file (after a crash) finds its entries and adds none.
    if (platform::IsSafeNameComponent(name))
        message->SetName(name);

    TDeliveryResult result;
    bool taken = false;
    try {
        taken = MailScripting().RunAutoScripts(kScriptInboundDelivery, *message);
    } catch (const std::exception& e) {
        runtime::LogException(e, "Inbound Mail Script from pending for " + name);
        MoveToLostAndFound(name);
        taken = false;
    }

    auto& recipients = message->GetRecipients();
    if (!taken && recipients.GetCount() == 1) {
        std::string newRecipient;
        std::string note;
        if (AddressCheck().CheckReturnAddress(*message, recipients.Get(0), newRecipient, note)) {
            if (newRecipient.empty()) {
                taken = true;
            } else {
                auto& header = message->GetHeaderLines();
                recipients.Clear();
                recipients.Add(newRecipient);
                storage::SetHeaderField("Date", "Subject", &header,
                                        storage::GetSubject(&header) + " (ACM)");
                storage::SetHeaderField("X-Hops", "X-VLX-ACM", &header, note);
            }
        }
    }
    if (!taken) {
        storage::TConfig* config = runtime::ServerConfig();
        if (config) {
            const auto settings = config->Settings();
            ApplySortingRules(*message, settings->m_MailSortingRules);
            if (settings->m_ForwardIncoming &&
                !storage::Trim(settings->m_ForwardIncomingTo).empty())
                message->AddRecipient(storage::Trim(settings->m_ForwardIncomingTo));
        }
        result = RouteMailMessage(*message, 0);
    }
    message.reset();

    if (result.interrupted) {
        // Routed again at the next start: some recipients may get it twice, none loses it.
        runtime::LogEvent(runtime::lcMailRouters, 0,
                          "Routing (Inbound) " + name + " was stopped by the shut-down");
        return;
    }
    if (!result.Succeeded()) {
        // What reached some recipients must be on disk before the queue file forgets them.
        CommitBatch();
        if (result.outOfSpace ||
            !storage::MailServices().CheckDiskSpace(platform::FileSize(path))) {
            // Out of space: the recipients that did not get it wait in the queue.
            runtime::LogEvent(runtime::lcAlerts | runtime::lcSummary, 0,
                              "Out of disk space: holding " + name + " for " +
                                  std::to_string(result.failed.size()) + " recipient(s)");
            RequeueForRecipients(name, result.failed);
            return;
        }
        // Kept for exactly the recipients that did not get it, so that putting it back
        // delivers to nobody twice.
        runtime::LogEvent(runtime::lcErrors | runtime::lcMailRouters, 0,
                          "Routing (Inbound) " + name + " failed for " +
                              std::to_string(result.failed.size()) +
                              " recipient(s): keeping it for them in lost+found");
        KeepForRecipients(name, result.failed);
    } else if (m_batch) {
        // Removed once the batch's deliveries are on disk.
        m_routedFiles.push_back(path);
    } else if (platform::FileExists(path)) {
        platform::DeleteFile(path);
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kRouterLateSeconds))
        runtime::LogEvent(runtime::lcMailRouters, 0, "Routing (Inbound) completed late " + name);
}

void TMailRouter::SplitFile(const std::string& name, std::int64_t size) {
    storage::TConfig* config = runtime::ServerConfig();
    std::int64_t partSize = config ? SplitPartSize(*config->Settings()) : 0;
    if (partSize <= 0)
        partSize = std::numeric_limits<std::int64_t>::max();

    const std::string folder = PendingHostFolder();
    const std::string path = platform::JoinPath(folder, name);
    platform::TFileStream source(path, platform::fmOpenRead | platform::fmShareDenyWrite);
    SetStatus(kRouterState, "Mail Router|Splitting " + name);
    const TSplitPlan plan = PlanSplit(source, partSize);
    if (!plan.whole.empty()) {
        // A message is split once, and only when that gives parts: a part is never split
        // again, and a message that cannot be cut into smaller parts arrives whole.
        source.Close();
        runtime::LogEvent(runtime::lcMailRouters, 0,
                          "Not splitting " + name + " (" + plan.whole + ")");
        RouteFile(name);
        return;
    }
    if (!storage::MailServices().CheckDiskSpace(size)) {
        // The parts need as much room as the message: it waits in the queue for space.
        runtime::LogEvent(runtime::lcAlerts | runtime::lcSummary, 0,
                          "Out of disk space: holding " + name);
        return;
    }
    const std::string messageName =
        platform::IsSafeNameComponent(name) ? name : TMailMessage::MakeMessageName();
    const int total = static_cast<int>(plan.cuts.size()) + 1;
    // The header is read from the file again for each part, through a second handle, so that
    // no header, however large, is held in memory.
    platform::TFileStream scan(path, platform::fmOpenRead | platform::fmShareDenyWrite);

    // The parts enter the queue as one unit: each is written and flushed under its temporary
    // name, and only once all of them are on disk do they take their queue names. A part that
    // cannot be written takes the others with it, and the message stays in the queue.
    std::vector<storage::TQueueFileWriter> parts;
    std::vector<std::string> written;
    try {
        parts.reserve(static_cast<std::size_t>(total));
        for (int number = 1; number <= total; ++number) {
            storage::TQueueFileWriter& part = parts.emplace_back();
            part.Create(messageName + "." + std::to_string(number));
            part.AppendSender(plan.envelope.sender);
            for (const std::string& recipient : plan.envelope.recipients)
                part.AppendRecipient(recipient);
            CopyHeaderFields(scan, source, plan, IsOuterField, part);
            part.AppendLine("Subject: " + FormatSplitSubject(plan.subject, number, total));
            part.AppendLine("MIME-Version: 1.0");
            part.AppendLine("Content-Type: message/partial; number=" + std::to_string(number) +
                            "; total=" + std::to_string(total) + "; id=" + messageName);
            part.AppendLine("Content-Transfer-Encoding: 7bit");
            part.AppendLine("");
            const std::int64_t from = number == 1 ? plan.bodyStart : plan.cuts[number - 2];
            const std::int64_t to = number == total ? size : plan.cuts[number - 1];
            if (number == 1) {
                // The message's own content fields, Subject and Message-ID open part 1's body
                // as its enclosed header; the empty line that ended the header follows.
                CopyHeaderFields(scan, source, plan, IsEnclosedField, part);
            }
            CopyRange(source, from, to, part);
            part.Prepare(); // on disk, and its descriptor let go before the next is opened
        }
        for (storage::TQueueFileWriter& prepared : parts)
            written.push_back(prepared.Commit(false));
    } catch (const std::exception& e) {
        // No part stays: not in the queue, not under a temporary name.
        for (const std::string& queued : written)
            platform::DeleteFileQuietly(platform::JoinPath(folder, queued));
        for (storage::TQueueFileWriter& unqueued : parts)
            unqueued.Discard();
        if (IsOutOfSpace(e)) {
            // As a message routed whole is held: split again once there is room.
            runtime::LogEvent(runtime::lcAlerts | runtime::lcSummary, 0,
                              "Out of disk space: holding " + name + " (not split)");
            return;
        }
        throw;
    }
    scan.Close();
    source.Close();
    // Every part is on disk under its queue name before the source goes.
    platform::DeleteFile(path);
    runtime::LogEvent(runtime::lcMailRouters, 0,
                      "Split " + name + " into " + std::to_string(written.size()) + " parts");
}

// ---- start and stop ----------------------------------------------------------------------------

namespace {
std::mutex g_routerLock;
std::uint64_t g_routerId = 0;
} // namespace

void StartMailRouter() {
    std::lock_guard lock(g_routerLock);
    if (g_routerId != 0)
        return;
    if (!MailServicesInstalled())
        InstallMailServices();
    g_routerId = runtime::StartSocketThread<TMailRouter>();
}

void StopMailRouter() {
    std::lock_guard lock(g_routerLock);
    if (g_routerId != 0)
        runtime::AbortSocketThread(g_routerId);
    g_routerId = 0;
}

} // namespace vorlix::mail
