// nntpcli.cpp - the news exchange: its controller and its connections.
#include "newsweb/nntpcli.h"

#include "mail/diskspace.h"
#include "mail/localdelivery.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/afsfile.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/dates.h"
#include "storage/dotstuff.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vorlix::newsweb {

namespace {

// Counts connections whose Execute is running, not objects that merely exist. It is atomic because
// connection threads change it while other threads ask NewsCollectionActive or
// ActiveNewsClientCount without taking a lock.
std::atomic<int> g_activeClients{0};

// One running connection for the life of the object.
class TActiveClient {
public:
    // The decrement sits in the destructor, so the count falls however Execute is left. Copying is
    // deleted because a copy would lower the count a second time.
    TActiveClient() { ++g_activeClients; }
    ~TActiveClient() { --g_activeClients; }
    TActiveClient(const TActiveClient&) = delete;
    TActiveClient& operator=(const TActiveClient&) = delete;
};

// The code of a reply line: its first three characters as a number, 0 when they are none.
int ReplyCode(std::string_view line) {
    // A line shorter than three characters cannot hold a code. For "200 ready" the loop builds 2,
    // 20, 200; "20x" gives 0 at its third character. Callers therefore treat 0 as "no usable code"
    // and look at Open() to tell an odd reply from a lost connection.
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// An article number a host sent: 0 when the text is none, below 1 or beyond the largest.
std::int32_t ArticleNumber(std::string_view text) {
    const int number = storage::StrToIntDef(text, 0);
    return number > 0 ? number : 0;
}

// The n-th blank-separated word of a line (from 1).
std::string Word(std::string_view line, int n) {
    // Words count from 1, so in the GROUP reply "211 25 101 125 comp.a" word 1 is the code, word 3
    // the host's lowest number and word 4 its highest.
    return storage::NthToken(line, storage::TCharSet(" \t"), n);
}

std::string LocalHostName() {
    return storage::MessageConfig().LocalHost();
}

// Compares lower-cased copies and leaves the arguments alone. Names that differ only in letter
// case compare as equal, so the stable sort in FetchGroupList keeps them in the order the host
// sent.
bool LessNoCase(const std::string& a, const std::string& b) {
    return storage::LowerCase(a) < storage::LowerCase(b);
}

} // namespace

bool NewsCollectionActive() {
    return g_activeClients.load() > 0;
}

int ActiveNewsClientCount() {
    return g_activeClients.load();
}

// Gives a path in the configuration's own form, not a host path: it has to go through HostPath
// before a file is opened. SafeFileName is applied because the host name comes from the settings
// and becomes a file name here.
std::string GroupListFile(const std::string& hostName) {
    return std::string(nntpc::kHostsFolder) + storage::SafeFileName(hostName);
}

// ---- the controller --------------------------------------------------------------------------

TNNTPHostControl::TNNTPHostControl(std::shared_ptr<storage::TConfigNewsHost> host)
    : m_host(std::move(host)) {}

// Builds the exchange in three steps: it records the attempt time, raises the host's collecting
// flag and queues the groups fetched from this host. No connection starts until Start is called. A
// null host throws before anything is changed. The object must be owned by a shared_ptr, since
// Start and StartClient hand out further owners through shared_from_this.
std::shared_ptr<TNNTPHostControl>
TNNTPHostControl::Create(std::shared_ptr<storage::TConfigNewsHost> host) {
    if (!host)
        throw std::invalid_argument("a news exchange needs its host");
    std::shared_ptr<TNNTPHostControl> control(new TNNTPHostControl(std::move(host)));
    storage::TConfig* config = runtime::ServerConfig();
    std::string hostName;
    {
        // The guard starts out empty and takes the configuration's lock only when there is a
        // configuration, so the same block also works without one. The name is copied here because
        // the group comparison below runs after this block has ended.
        std::unique_lock<std::recursive_mutex> guard;
        if (config)
            guard = std::unique_lock(config->Lock());
        control->m_host->m_LastAttempt = storage::Now();
        hostName = control->m_host->m_Name;
    }
    // Raised only once the control exists, because its destructor is what lowers the flag again.
    // An exception later in this function destroys the control and so clears the flag too.
    control->m_host->m_Collecting.Set(true);
    if (config) {
        config->MarkChanged();
        // The configuration's sorted list; each group goes in before the first queued one of a
        // greater Priority, so equal priorities keep the list's order.
        config->WithObjects([&](const storage::TConfigObjects& objects) {
            // Local groups are passed over, as no host supplies them, and so are groups assigned
            // to another host; the host name is compared without regard to letter case. Whether a
            // group is subscribed is not asked here: FetchGroup checks that when the group's turn
            // comes.
            for (const auto& group : objects.m_Newsgroups) {
                if (!group || group->HasOption(storage::kNGLocalGroup) ||
                    !platform::SameText(group->m_NewsHost, hostName))
                    continue;
                auto& queue = control->m_groupQueue;
                // Finds the first queued group with a greater priority value, so lower values are
                // fetched earlier. Groups listed with priorities 2, 1, 2, 1 end up as second,
                // fourth, first, third. The queue needs no lock yet, because no connection knows
                // this control.
                const auto at = std::find_if(queue.begin(), queue.end(), [&](const auto& queued) {
                    return queued->m_Priority > group->m_Priority;
                });
                queue.insert(at, group);
            }
        });
    }
    return control;
}

// Runs when the last owner lets go. Each connection owns a share of the control, so the host
// counts as collecting until its last connection object is gone, including one started as a repeat
// attempt.
TNNTPHostControl::~TNNTPHostControl() {
    m_host->m_Collecting.Set(false);
}

// Opens the host's connections, each at attempt 1. They divide the work among themselves through
// NextGroup and TakeGroupListToken. After this call the connections keep the control alive; if
// none could be started, it goes away with the caller's reference and the host stops counting as
// collecting.
void TNNTPHostControl::Start(TClientStarter starter) {
    const std::shared_ptr<TNNTPHostControl> self = shared_from_this();
    // The default starter receives the control as an argument instead of capturing it. A captured
    // shared_ptr stored in m_starter would make the control own itself, and the collecting flag
    // would then stay set for good.
    m_starter = starter ? std::move(starter)
                        : [](const std::shared_ptr<TNNTPHostControl>& control, int attempt) {
                              return runtime::StartSocketThread<TNNTPClient>(control, attempt) != 0;
                          };
    storage::TConfig* config = runtime::ServerConfig();
    int connections = 1;
    {
        std::unique_lock<std::recursive_mutex> guard;
        if (config)
            guard = std::unique_lock(config->Lock());
        // A setting of zero or less is raised to one in the host's own record, not just in the
        // local copy, so an exchange tries at least one connection. The number is copied out, and
        // the lock is released before any thread is started.
        if (m_host->m_MaxThreads <= 0)
            m_host->m_MaxThreads = 1;
        connections = m_host->m_MaxThreads;
    }
    for (int i = 0; i < connections; ++i)
        StartClient(1);
}

// Used by Start for the first connections and by Execute on a connection's thread for a repeat.
// Exceptions from the starter are logged and become false, so one connection that cannot start
// does not stop the loop in Start. Before Start has set m_starter, the answer is false.
bool TNNTPHostControl::StartClient(int attempt) {
    try {
        return m_starter && m_starter(shared_from_this(), attempt);
    } catch (...) {
        runtime::LogCurrentException("TNNTPHostControl.StartClient");
        return false;
    }
}

// Takes the front group out under the lock, so two connections cannot receive the same queue
// entry. Null means the queue is empty and the connection is done. A group handed out is not put
// back, even when its fetch breaks off; the marks FetchGroup leaves decide what a later exchange
// asks for.
std::shared_ptr<storage::TConfigNewsgroup> TNNTPHostControl::NextGroup() {
    std::lock_guard guard(m_lock);
    if (m_groupQueue.empty())
        return nullptr;
    auto group = m_groupQueue.front();
    m_groupQueue.erase(m_groupQueue.begin());
    return group;
}

// The first caller gets true and later ones false, because exchange returns the old value while
// setting the new one. This picks the single connection of an exchange that fetches the group list
// and posts the outbox; two connections posting the same outbox could send an article twice.
bool TNNTPHostControl::TakeGroupListToken() {
    std::lock_guard guard(m_lock);
    return !std::exchange(m_groupListTaken, true);
}

// Returns a copy of the names, so the caller can go through them without holding the lock while
// connections keep taking groups.
std::vector<std::string> TNNTPHostControl::QueuedGroupNames() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> names;
    for (const auto& group : m_groupQueue)
        names.push_back(group->m_Name);
    return names;
}

// Does nothing for a null host or one whose exchange is still running. The shared_ptr from Create
// is only a temporary, so from the end of this statement the exchange lives on through the
// connections it started.
void StartNewsExchange(const std::shared_ptr<storage::TConfigNewsHost>& host) {
    if (!host || host->m_Collecting.Get())
        return;
    TNNTPHostControl::Create(host)->Start();
}

// ---- the connection --------------------------------------------------------------------------

TNNTPClient::TNNTPClient(std::shared_ptr<TNNTPHostControl> control, int attempt)
    : m_control(std::move(control)), m_host(m_control->Host()), m_attempt(attempt) {
    {
        // The settings are copied once under the configuration's lock, and the session works from
        // the copy. It can then wait on the network without holding that lock, and a change made
        // in the console meanwhile does not alter a running session.
        std::unique_lock<std::recursive_mutex> guard;
        if (storage::TConfig* config = runtime::ServerConfig())
            guard = std::unique_lock(config->Lock());
        m_settings.name = m_host->m_Name;
        m_settings.username = m_host->m_Username;
        m_settings.password = m_host->m_Password;
        m_settings.authType = m_host->m_AuthType;
        m_settings.groupList = m_host->m_GroupList;
        m_settings.attempts = m_host->m_Attempts;
        m_settings.collectionMethod = m_host->m_CollectionMethod;
    }
    SetStampsGlobalActivity(true);
    SetSessionName("[NNTP] (" + std::to_string(GetSocket()) + ")");
    // Paired with ReleaseClient in the destructor, so the control's tally follows the life of the
    // object and not the time spent in Execute.
    m_control->AddClient();
}

TNNTPClient::~TNNTPClient() {
    m_control->ReleaseClient();
}

// The one path by which this class writes to the host's record. The change runs under the
// configuration's lock and is then reported with MarkChanged, which is called after the lock has
// been released. Without a configuration the change is applied directly. Keep the callables short
// and free of network calls, since other threads wait for the lock.
template <typename F> void TNNTPClient::ChangeHost(F&& change) {
    if (storage::TConfig* config = runtime::ServerConfig()) {
        {
            std::lock_guard guard(config->Lock());
            change(*m_host);
        }
        config->MarkChanged();
    } else {
        change(*m_host);
    }
}

// The life of one connection: connect, run the session, disconnect, save the configuration and, if
// the session never got under way, ask the control for a further attempt. Both try blocks catch
// everything, so a failure is logged and does not leave the thread function.
void TNNTPClient::Execute() {
    TActiveClient active;
    SetStatus(nntpc::kClientState, nntpc::kStatusConnecting + m_settings.name);
    bool connected = false;
    bool answeredSlave = false;
    try {
        connected = ConnectToHost();
        if (connected)
            Session(answeredSlave);
    } catch (...) {
        runtime::LogCurrentException(nntpc::kExceptionPlace);
    }
    // Kept apart from the block above so that a session ended by an exception is still
    // disconnected, and the marks moved by the groups fetched before it are still saved.
    try {
        Disconnect();
        if (storage::TConfig* config = runtime::ServerConfig())
            config->Save();
    } catch (...) {
        runtime::LogCurrentException(nntpc::kExceptionPlace);
    }
    // A host that refused the session (or broke it off before it was under way) gets another
    // connection at once, up to its Attempts.
    if (connected && !answeredSlave && m_attempt < m_settings.attempts && !runtime::ShuttingDown())
        m_control->StartClient(m_attempt + 1);
}

bool TNNTPClient::ConnectToHost() {
    platform::TSocketAddress address;
    const bool resolved = ResolveAddress(nntpc::kService, m_settings.name, address);
    // A temporary failure of name resolution returns before the log line below, so it leaves no
    // "failed" entry for the host. Other resolution failures fall through and are logged as a
    // failed connection.
    if (!resolved && platform::LastWinSockError() == platform::WSATRY_AGAIN)
        return false;
    bool connected = false;
    if (resolved) {
        // The address decides the family (IPv4 or IPv6), so the socket is made anew to match. The
        // session name contains the socket's number and is therefore set again afterwards.
        RecreateSocket(address.Family());
        SetSessionName("[NNTP] (" + std::to_string(GetSocket()) + ")");
        connected = Connect(address);
    }
    runtime::LogEvent(nntpc::kLogConnection, 0,
                      (connected ? nntpc::kLogSuccess : nntpc::kLogFailed) + m_settings.name);
    // Clears the error mark as soon as a connection succeeds. Authenticate sets it to 1 when a
    // login fails, so after an exchange it reflects the login, not an old connection.
    if (connected)
        ChangeHost([](storage::TConfigNewsHost& host) { host.m_Error = 0; });
    return connected;
}

void TNNTPClient::Session(bool& answeredSlave) {
    SetStatus(nntpc::kClientState, nntpc::kStatusPrefix + m_settings.name);
    // The greeting is read as every reply is, to its line end however long.
    std::string greeting;
    // The wait is limited for the greeting. If nothing arrived and the connection is still open,
    // an empty line is sent to draw some reply out of the host, and that reply is judged as the
    // greeting.
    if (WaitInputWithin(nntpc::kGreetingSeconds))
        greeting = ReadReplyLine();
    if (greeting.empty() && Open()) {
        SendCommand("");
        greeting = m_lastReply;
    }
    const int code = ReplyCode(greeting);
    // 200 and 201 differ only in whether the host allows posting, and fetching works with either.
    // Leaving here keeps answeredSlave false, which is what lets Execute try again.
    if (code != 200 && code != 201)
        return;
    // With a login type set, the login is sent at once. Otherwise it happens only on demand, when
    // SendCommand sees a 480 or 502. The result is not tested here: a host that insists on a login
    // will refuse the later commands.
    if (m_settings.authType > 0)
        Authenticate();
    // The reply code does not matter, only that the connection survives the exchange; a host that
    // does not know the command still passes. From here on the session counts as under way and is
    // not repeated by Execute.
    SendCommand("SLAVE");
    if (!Open())
        return;
    answeredSlave = true;
    ChangeHost([](storage::TConfigNewsHost& host) { host.m_LastCollection = storage::Now(); });

    m_isFirstConnection = m_control->TakeGroupListToken();
    // The request for a new group list is a one-time flag on the host. It is cleared only when
    // FetchGroupList reports a complete list, so a refused or interrupted one is asked for again
    // in the next exchange.
    if (m_isFirstConnection && m_settings.groupList && FetchGroupList())
        ChangeHost([](storage::TConfigNewsHost& host) { host.m_GroupList = false; });
    if (m_isFirstConnection)
        PostOutbox();
    // A lost connection leaves the groups still queued to the exchange's other connections.
    while (Open()) {
        const auto group = m_control->NextGroup();
        if (!group)
            break;
        FetchGroup(group);
    }
}

// ---- the wire --------------------------------------------------------------------------------

std::string TNNTPClient::ReadReplyLine() {
    TLineTimer timer(*this);
    // One character more than the limit is kept, so that a line of exactly the limit still has
    // room for its CR.
    constexpr std::size_t keep = nntpc::kReplyLineLimit + 1;
    // Only the first keep characters are stored while length goes on counting, so an endless line
    // from the host costs no more memory than the limit allows. The rest of such a line is still
    // read and thrown away, which keeps the next reply from starting in its middle.
    std::string line;
    std::size_t length = 0; // on the wire, CR included
    for (;;) {
        const std::size_t end = m_input.find('\n');
        const std::size_t before = end == std::string::npos ? m_input.size() : end;
        if (line.size() < keep)
            line.append(m_input, 0, std::min(before, keep - line.size()));
        length += before;
        if (end != std::string::npos) {
            // What follows the line end stays in m_input. It may already hold the first lines of a
            // list or an article, which ReadDataLines takes up from there.
            m_input.erase(0, end + 1);
            break;
        }
        m_input.clear();
        char buffer[runtime::kReceiveSize];
        const std::size_t got = ReadData(buffer, sizeof buffer);
        if (got == 0)
            break; // cut off: what came counts as the reply
        m_input.assign(buffer, got);
    }
    // A CR is removed only if the whole line was kept. In a longer line the last kept character
    // may be a CR from the middle of the text, and that is no line end. A text of exactly the
    // limit plus its CR has a length equal to keep, so it comes back whole.
    if (length <= keep && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > nntpc::kReplyLineLimit)
        line.resize(nntpc::kReplyLineLimit);
    return line;
}

bool TNNTPClient::ReadDataLines(const std::function<void(const std::string&)>& onLine,
                                std::size_t lineLimit, std::size_t* overlong) {
    // Reads a dot-terminated block and hands each line to onLine. Input that arrived together with
    // the reply line is fed in first, otherwise the start of the block would be lost. False means
    // the connection ended before the closing dot, and the caller must treat what it received as
    // incomplete.
    storage::TDotReader reader(lineLimit);
    reader.Feed(m_input);
    m_input.clear();
    std::string line;
    for (;;) {
        while (reader.NextLine(line)) {
            // A line over the limit is not passed on, only counted when the caller gave a counter.
            // Reading goes on to the closing dot, so the connection stays in step for the next
            // command.
            if (reader.LineCut()) {
                if (overlong)
                    ++*overlong;
                continue;
            }
            m_bytesRead += static_cast<std::int64_t>(line.size());
            onLine(line);
        }
        if (reader.Ended()) {
            // Bytes after the closing dot belong to the next reply and are put back for
            // ReadReplyLine.
            m_input = reader.Rest();
            return true;
        }
        char buffer[runtime::kReceiveSize];
        const std::size_t got = ReadData(buffer, sizeof buffer);
        if (got == 0)
            return false;
        reader.Feed(std::string_view(buffer, got));
    }
}

// Sends one line and reads one reply line, leaving text and code in m_lastReply and
// m_lastReplyCode. The logged text is a separate argument so that Authenticate can keep the
// password out of the log. The old reply is cleared first, so a failed write cannot leave an
// earlier answer looking like this one's.
int TNNTPClient::Exchange(const std::string& text, const std::string& logged) {
    m_lastReply.clear();
    m_lastReplyCode = 0;
    if (!Open() || !WriteLine(text))
        return 0;
    m_lastReply = ReadReplyLine();
    m_lastReplyCode = ReplyCode(m_lastReply);
    runtime::LogEvent(nntpc::kLogExchange, 0, logged + nntpc::kLogArrow + m_lastReply);
    if (m_lastReply.empty() && !Open())
        return 0;
    return m_lastReplyCode;
}

// Exchange plus login on demand. A 480 or 502 leads to one Authenticate and, if that succeeds, to
// one repeat through Exchange, which cannot log in again and so cannot loop. Do not use it for the
// AUTHINFO commands themselves, as a refused login would then call Authenticate from within
// itself.
int TNNTPClient::SendCommand(const std::string& text) {
    const int code = Exchange(text, text);
    if (code != 480 && code != 502)
        return code;
    // One login and one repeat: a second refusal is the answer.
    std::string refusal = m_lastReply;
    if (Authenticate())
        return Exchange(text, text);
    // The command's refusal, not the login's, is what the caller reports.
    m_lastReply = std::move(refusal);
    m_lastReplyCode = code;
    return code;
}

// The password goes out only when the host asks for it with 381; a host that accepts the user name
// alone with 281 passes as well. Afterwards m_lastReply holds the login's answer, which is why
// SendCommand and PostArticle save the refusal they want to report before calling this.
bool TNNTPClient::Authenticate() {
    Exchange("AUTHINFO USER " + m_settings.username, "AUTHINFO USER " + m_settings.username);
    if (m_lastReplyCode == 381)
        Exchange("AUTHINFO PASS " + m_settings.password, nntpc::kLogPassword);
    m_authenticated = m_lastReplyCode == 281;
    if (!m_authenticated)
        ChangeHost([](storage::TConfigNewsHost& host) { host.m_Error = 1; });
    return m_authenticated;
}

// Times are in days, so 1.0 / 86400 is one second: without "always", a status that comes sooner
// after the last one is dropped. This lets the download loop report each article without flooding
// the display.
void TNNTPClient::ShowStatus(const std::string& text, bool always) {
    const storage::TDateTime now = storage::Now();
    if (!always && now - m_lastStatusTime < 1.0 / 86400)
        return;
    m_lastStatusTime = now;
    SetStatus(nntpc::kClientState, text);
}

// ---- the group list --------------------------------------------------------------------------

bool TNNTPClient::FetchGroupList() {
    storage::TConfig* config = runtime::ServerConfig();
    if (!config)
        return false;
    std::filesystem::create_directories(config->HostPath("news\\hosts"));
    runtime::LogEvent(nntpc::kLogGroupListClass, 0, nntpc::kLogGroupList + m_settings.name);
    const int code = SendCommand("LIST");
    // Both codes announce that the list follows; any other answer has no list to read, and the
    // host's request for one stays set.
    if (code != 215 && code != 282)
        return false;
    std::vector<std::string> entries;
    int count = 0;
    const bool ended = ReadDataLines(
        [&](const std::string& raw) {
            const std::string line = storage::Trim(raw);
            if (line.empty())
                return;
            // Counted before the name is checked, so the number reported is that of the groups the
            // host listed, including those left out of the file below.
            ++count;
            const std::string name = line.substr(0, line.find(' '));
            if (!platform::IsSafeNameComponent(name)) {
                runtime::LogEvent(nntpc::kLogExchange, 0,
                                  "Group name left out of the list of " + m_settings.name + ": " +
                                      name);
                return;
            }
            // An entry is the name plus the posting status the host gave at the line's end.
            // "comp.a 120 100 n" becomes "comp.a n" (no posting) and "comp.b 50 1 m" becomes
            // "comp.b m" (moderated); a group with "y" is stored as its bare name.
            std::string entry = name;
            if (line.find(" n") != std::string::npos)
                entry += " n";
            else if (line.find(" m") != std::string::npos)
                entry += " m";
            entries.push_back(std::move(entry));
            if (count % nntpc::kStatusLines == 0)
                ShowStatus(nntpc::kStatusPrefix + m_settings.name +
                               storage::FormatText(nntpc::kStatusIdentified, count),
                           true);
        },
        nntpc::kListLineLimit);
    runtime::LogEvent(nntpc::kLogGroupListClass, 0,
                      storage::FormatText(nntpc::kLogIdentified, count, m_settings.name.c_str()));
    std::stable_sort(entries.begin(), entries.end(), LessNoCase);
    std::string text;
    for (const std::string& entry : entries)
        text += entry + "\r\n";
    const std::string file = GroupListFile(m_settings.name);
    // The ".tmp" file receives whatever arrived, while the real list is replaced only when the
    // closing dot was seen. A connection lost halfway therefore leaves the previous list in use.
    platform::WriteFileAtomic(config->HostPath(file + ".tmp"), text);
    if (ended)
        platform::WriteFileAtomic(config->HostPath(file), text);
    return ended;
}

// ---- posting ---------------------------------------------------------------------------------

void TNNTPClient::PostOutbox() {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!config || !database)
        return;
    // Holds the outbox folder for the whole run. The names are collected first and the files
    // handled afterwards, because the loop deletes entries from the folder it would otherwise be
    // listing.
    storage::TAFSStoreGuard outbox = database->HoldFolderDirectory(nntpc::kOutboxFolder);
    if (!outbox)
        return;
    platform::TStringList all;
    outbox->ListFiles(all, "*");
    std::vector<std::string> names;
    for (int i = 0; i < all.GetCount(); ++i)
        if (config->NewsHostForOutboxFile(all.Get(i)) == m_settings.name)
            names.push_back(all.Get(i));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!Open())
            break;
        const std::string& name = names[i];
        SetStatus(nntpc::kClientState,
                  storage::FormatText(nntpc::kStatusPosting, m_settings.name.c_str(),
                                      static_cast<int>(i + 1), static_cast<int>(names.size())));
        std::unique_ptr<storage::TMailMessage> article =
            storage::LoadMessageFromDirectory(*outbox, name, true);
        // An entry that cannot be loaded is passed over and stays in the folder.
        if (!article)
            continue;
        bool cut = false;
        const bool loggedInBefore = m_authenticated;
        std::string failure = PostArticle(*article, cut);
        // A refusal for lack of a login makes PostArticle log in but not send again. The changed
        // login state is the sign that a second try may go differently, so the article is posted
        // once more; without such a change the refusal stands.
        if (!failure.empty() && !cut && m_authenticated != loggedInBefore)
            failure = PostArticle(*article, cut);
        if (cut)
            continue; // stays queued for the next exchange
        // A refused article is reported to its reply address with the host's answer as ERROR. A
        // failure while sending that report is only logged. The article is deleted afterwards just
        // like an accepted one, so it is not refused and reported again in each exchange.
        if (!failure.empty()) {
            platform::TStringList variables;
            variables.Add("ERROR=" + failure);
            variables.Add("SERVER=" + m_settings.name);
            try {
                mail::SendTemplate(nntpc::kFailureTemplate, "", article.get(),
                                   storage::mcDeliveryReport, 0, article->GetReplyAddress(), "", "",
                                   nntpc::kFailureSubject, variables);
            } catch (...) {
                runtime::LogCurrentException("TNNTPClient.PostOutbox");
            }
        }
        outbox->DeleteFile(name);
    }
}

// An empty result with cut false means the host accepted the article. A text is the reason for its
// refusal. With cut set, the connection ended before an answer came, and the caller must keep the
// article.
std::string TNNTPClient::PostArticle(storage::TMailMessage& article, bool& cut) {
    cut = false;
    const int code = SendCommand("POST");
    // Code 0 alone is not a lost connection: an open one may have sent an empty or unreadable
    // reply. That counts as a refusal, with a fixed text in place of an empty reply, since an
    // empty failure string would mean success.
    if (code == 0 && !Open()) {
        cut = true;
        return {};
    }
    if (code != 340)
        return m_lastReply.empty() ? std::string("no answer to POST") : m_lastReply;
    // One stuffer handles the whole article, because doubling a leading dot depends on knowing
    // where a line starts across the separate Append calls. The output is gathered in a block and
    // sent whenever it passes the flush size, so a long article is not held in memory twice.
    storage::TDotStuffer stuffer;
    std::string block;
    const int count = article.GetLineCount();
    for (int i = 0; i < count; ++i) {
        stuffer.Append(article.GetLine(i), block);
        stuffer.Append("\r\n", block);
        if (block.size() > runtime::kWriteBlockFlush) {
            if (!SendData(block)) {
                cut = true;
                return {};
            }
            block.clear();
        }
    }
    // The terminating "." goes with the last block; its reply is the post's answer (a second
    // login would not resend the article, so the caller posts again instead).
    stuffer.Finish(block);
    if (!SendData(block)) {
        cut = true;
        return {};
    }
    m_lastReply = ReadReplyLine();
    m_lastReplyCode = ReplyCode(m_lastReply);
    runtime::LogEvent(nntpc::kLogExchange, 0, std::string(".") + nntpc::kLogArrow + m_lastReply);
    if (m_lastReply.empty() && !Open()) {
        cut = true;
        return {};
    }
    if (m_lastReplyCode == 240)
        return {};
    // The refusal is the failure text, also when a login follows (the caller posts again).
    std::string refusal = m_lastReply;
    if (m_lastReplyCode == 480 || m_lastReplyCode == 502)
        Authenticate();
    return refusal;
}

// ---- fetching --------------------------------------------------------------------------------

void TNNTPClient::FetchGroup(const std::shared_ptr<storage::TConfigNewsgroup>& queued) {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!Open() || !config || !database)
        return;
    const std::string name = queued->m_Name;
    // A group deleted from the console meanwhile is skipped.
    const auto group = config->FindNewsgroup(name);
    if (!group)
        return;
    // The rules (age, size, filter) come from the settings found for the name, or from the group
    // itself when there are none. Subscription, local option and marks are taken from the group in
    // both cases. Everything is copied under the lock, since the network calls below must not hold
    // it.
    const auto settings = config->GetNewsgroupSettings(name);
    bool subscribed = false;
    bool local = false;
    storage::TDateTime lastCollected = 0;
    std::int32_t serverNumber = 0;
    std::int32_t cutoffAge = 0;
    std::int32_t cutoffSize = 0;
    std::string filter;
    {
        std::lock_guard guard(config->Lock());
        subscribed = group->m_SubscriptionActive;
        local = group->HasOption(storage::kNGLocalGroup);
        lastCollected = group->m_LastCollection;
        serverNumber = group->m_ServerNumber;
        const storage::TConfigNewsgroup& rules = settings ? *settings : *group;
        cutoffAge = rules.m_CutoffAge;
        cutoffSize = rules.m_CutoffSize;
        filter = rules.m_Filter;
    }
    if (!subscribed || local)
        return;
    // The name becomes part of a store path, so one that is not a plain path component is refused
    // before the store is opened.
    if (!platform::IsSafeNameComponent(name)) {
        runtime::LogEvent(runtime::lcErrors, 0, "The newsgroup name cannot name a store: " + name);
        return;
    }
    storage::TAFSStoreGuard store =
        database->HoldVolumeDirectory(std::string(nntpc::kGroupsFolder) + name + "\\");
    if (!store)
        return;

    const storage::TDateTime now = storage::NowUTC();
    // Dates count in days. With an age limit of 10, a group last collected 3 days ago starts 3
    // days and 1 hour back, and one last collected 30 days ago starts 10 days back. A limit of 0
    // means none. The extra hour makes neighbouring collections overlap; articles already stored
    // are recognised and skipped.
    const storage::TDateTime cutoff = now - cutoffAge;
    storage::TDateTime start =
        (cutoffAge == 0 || cutoff < lastCollected) ? lastCollected - 1.0 / 24 : cutoff;

    // Besides giving the range, GROUP selects the group on the host, which the range and number
    // commands below depend on.
    if (SendCommand("GROUP " + name) != 211)
        return;
    // Counted in 64 bits, so that the number after the largest one is still a number: a group
    // whose mark stands at the largest has nothing left to ask.
    const std::int64_t last = ArticleNumber(Word(m_lastReply, 4));
    // Only what lies above the highest number fetched, also when the host's range starts at
    // that number.
    const std::int64_t first = std::max<std::int64_t>(ArticleNumber(Word(m_lastReply, 3)),
                                                      std::int64_t{std::max(serverNumber, 0)} + 1);
    // The casts are only reached after last has been found not below first, so both fit in 32
    // bits. If the reply is "211 25 101 125 comp.a" and the stored mark is 120, first is 121 and
    // last 125, which leaves five articles.
    const auto range = [&](const char* command) {
        return storage::FormatText(command, static_cast<std::int32_t>(first),
                                   static_cast<std::int32_t>(last));
    };

    // The articles to fetch: an identifier "<...>" or a number, with the host's number (0 when
    // unknown). Plain numbers (method 3) are counted out as they are fetched, not listed.
    std::vector<std::pair<std::string, std::int32_t>> items;
    bool byNumber = false;
    bool listed = true;
    switch (m_settings.collectionMethod) {
    // Asks by date instead of by number, so the items carry number 0 and the group's mark does not
    // move; m_LastCollection alone decides where the next exchange starts.
    case 0: {
        const storage::TDateTime localNow = storage::Now();
        // A start more than 5000 days back is replaced by one 30 days back. A group not collected
        // before and without an age limit has a start near day 0, so its first exchange asks for
        // the last 30 days.
        if (start < localNow - 5000)
            start = localNow - 30;
        int year, month, day, hour, minute, second, msec;
        storage::DecodeDate(start, year, month, day);
        storage::DecodeTime(start, hour, minute, second, msec);
        const std::string command =
            storage::FormatText("NEWNEWS %s %02d%02d%02d %02d%02d%02d GMT", name.c_str(),
                                year % 100, month, day, hour, minute, second);
        if (SendCommand(command) != 230)
            return;
        listed = ReadDataLines(
            [&](const std::string& line) {
                const std::string item = storage::Trim(line);
                if (!item.empty())
                    items.emplace_back(item, 0);
            },
            nntpc::kListLineLimit);
        break;
    }
    case 1:
        if (last < first)
            break;
        if (SendCommand(range("XHDR message-id %d-%d")) != 221)
            return;
        listed = ReadDataLines(
            [&](const std::string& line) {
                const std::string trimmed = storage::Trim(line);
                // Each line is "number <identifier>"; the text after the last blank is the
                // identifier and the first word the number. A line without a blank lacks one of
                // them and is skipped.
                const std::size_t blank = trimmed.rfind(' ');
                if (blank == std::string::npos)
                    return;
                items.emplace_back(trimmed.substr(blank + 1), ArticleNumber(Word(trimmed, 1)));
            },
            nntpc::kListLineLimit);
        break;
    case 2:
        if (last < first)
            break;
        if (SendCommand(range("XOVER %d-%d")) != 224)
            return;
        listed = ReadDataLines(
            [&](const std::string& line) {
                std::vector<std::string> fields;
                std::size_t from = 0;
                for (;;) {
                    const std::size_t tab = line.find('\t', from);
                    // When no tab is left, tab is npos and the length computed from it is far
                    // larger than the line, so substr returns the rest as the last field.
                    fields.push_back(line.substr(from, tab - from));
                    if (tab == std::string::npos)
                        break;
                    from = tab + 1;
                }
                // In an overview line the fields are number, subject, author, date and message
                // identifier, so the identifier is at index 4. Shorter lines are skipped.
                if (fields.size() > 4)
                    items.emplace_back(storage::Trim(fields[4]),
                                       ArticleNumber(storage::Trim(fields[0])));
            },
            nntpc::kListLineLimit);
        break;
    default:
        byNumber = true;
        break;
    }
    // An incomplete list is dropped as a whole. Fetching from it could move the marks past
    // articles that were not listed.
    if (!listed)
        return;
    const std::int64_t count = !byNumber       ? static_cast<std::int64_t>(items.size())
                               : last >= first ? last - first + 1
                                               : 0;

    m_currentGroupName = name;
    // Taken before the downloads begin and stored only when they are done. Articles that reach the
    // host during a long fetch are thus newer than the mark and still asked for next time.
    const storage::TDateTime stamp = storage::NowUTC();
    // With a size limit or a filter, an article is fetched in two steps, header first, so that the
    // body is requested only if the header passes. Otherwise a single ARTICLE command brings both.
    const bool partial = cutoffSize > 0 || !filter.empty();
    std::int64_t maximumSize = mail::kDefaultMaximumMessageSize;
    mail::CheckSendLimits(config, "", maximumSize);
    // Ignores 0, the number of items listed by date. Other numbers move the group's mark, and the
    // next exchange asks only above it, so this must be called only for articles that are finished
    // with: stored, already present or refused for good.
    const auto setServerNumber = [&](std::int32_t number) {
        if (number <= 0)
            return;
        std::lock_guard guard(config->Lock());
        group->m_ServerNumber = number;
    };
    for (std::int64_t i = 0; i < count && Open(); ++i) {
        std::pair<std::string, std::int32_t> current;
        if (byNumber) {
            current.second = static_cast<std::int32_t>(first + i);
            current.first = std::to_string(current.second);
        } else {
            current = std::move(items[static_cast<std::size_t>(i)]);
        }
        const auto& [item, number] = current;
        ShowStatus(nntpc::kStatusPrefix +
                       storage::FormatText(nntpc::kStatusDownloading, m_settings.name.c_str(),
                                           static_cast<int>(i + 1), static_cast<int>(count),
                                           name.c_str()),
                   false);
        // Works only for items named by identifier; a plain number begins with a digit and has to
        // be fetched before StoreArticle can find it present. An article already here counts as
        // done and moves the mark without a download.
        if (!item.empty() && item.front() == '<' &&
            store->FileExists(storage::MessageIdEntryName(item))) {
            setServerNumber(number);
            continue;
        }
        auto article = std::make_unique<storage::TMailMessage>();
        m_bytesRead = 0;
        // The article's lines up to the largest message; past it nothing more is kept.
        std::int64_t size = 0;
        std::size_t overlong = 0;
        bool tooLarge = false;
        const auto add = [&](const std::string& line) {
            if (tooLarge)
                return;
            // Adds 2 for the CR LF that was removed from each line. Once the limit is passed, the
            // article is replaced by an empty one to free its memory, and further lines are read
            // but ignored, which keeps the connection in step.
            size += static_cast<std::int64_t>(line.size()) + 2;
            if (size > maximumSize) {
                tooLarge = true;
                article = std::make_unique<storage::TMailMessage>();
                return;
            }
            article->AddLine(line);
        };
        const auto readLines = [&](const std::function<void(const std::string&)>& onLine) {
            const bool ended =
                ReadDataLines(onLine, static_cast<std::size_t>(maximumSize), &overlong);
            // A line longer than the whole size limit is withheld by ReadDataLines, so add does
            // not see it. The counter makes such an article count as too large as well.
            tooLarge = tooLarge || overlong > 0;
            return ended;
        };
        bool received = false;
        bool whole = true;
        if (partial) {
            if (SendCommand("HEAD " + item) == 221) {
                whole = readLines(add);
                received = whole;
                const std::string lines =
                    storage::Trim(storage::GetHeaderField("Lines", &article->GetHeaderLines()));
                const int lineCount = storage::StrToIntDef(lines, -1);
                // The limit is in lines and is checked against the header's Lines field. With a
                // limit of 200, "Lines: 199" fetches the body and "Lines: 200" does not; a missing
                // or unreadable field gives -1 and counts as too long.
                const bool small = cutoffSize == 0 || (lineCount >= 0 && lineCount < cutoffSize);
                // The filter sees the header alone, since the body has not been requested yet.
                // When a test fails or the host refuses BODY, received is already true and the
                // article is stored with its header only.
                if (whole && !tooLarge && small &&
                    (filter.empty() || article->MatchesFilter(filter)) &&
                    SendCommand("BODY " + item) == 222) {
                    bool firstLine = true;
                    whole = readLines([&](const std::string& line) {
                        // The header's end: once, whether or not the host sends it first.
                        if (firstLine && !storage::Trim(line).empty())
                            add("");
                        firstLine = false;
                        add(line);
                    });
                }
            }
        } else if (SendCommand("ARTICLE " + item) == 220) {
            whole = readLines(add);
            received = whole;
        }
        if (!whole || !Open())
            return; // cut off: nothing stored, the marks stay
        // The host did not deliver this one, for instance because it has expired. The loop goes on
        // with the next article, and the mark is not moved on its account.
        if (!received)
            continue;
        if (tooLarge) {
            // Refused for good: a later exchange does not fetch it again.
            runtime::LogEvent(runtime::lcErrors, 0,
                              "Article " + item + " of " + name + " not stored: larger than " +
                                  std::to_string(maximumSize) + " bytes");
            setServerNumber(number);
            continue;
        }
        if (StoreArticle(*article, m_bytesRead) == TStored::Failed)
            return; // asked again next time: the marks stay
        setServerNumber(number);
    }
    // Reached with the connection open only after the loop went through all the items. An
    // interrupted group keeps its old collection time, so the next exchange asks from there again.
    if (Open()) {
        {
            std::lock_guard guard(config->Lock());
            group->m_LastCollection = stamp;
        }
        config->MarkChanged();
    }
}

TNNTPClient::TStored TNNTPClient::StoreArticle(storage::TMailMessage& article,
                                               std::int64_t bytesRead) {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!config || !database)
        return TStored::Failed;
    // Stores one fetched article and passes it to the news-to-mail gateways. Stored and Present
    // both mean the caller may move its marks; Failed means the article must be asked for again.
    // The header is a reference into the article, so the fields set below are part of what is
    // saved.
    auto& header = article.GetHeaderLines();
    const std::string localHost = LocalHostName();
    std::string id = storage::Trim(
        storage::ExtractEnclosed(storage::GetHeaderField("Message-ID", &header), '<', '>'));
    // The identifier is what the store's entry name is made from, so an article without one gets
    // one, built from its message name and the local host name.
    if (id.empty()) {
        id = article.GetName() + "@" + localHost;
        storage::SetHeaderField("From", "Message-ID", &header, "<" + id + ">");
    }
    article.SetName(storage::MessageIdEntryName(id));
    if (!mail::CheckDiskSpace(bytesRead)) {
        runtime::LogEvent(runtime::lcErrors, 0,
                          "Article " + id + " of " + m_currentGroupName +
                              " not stored: no disk space");
        return TStored::Failed;
    }
    platform::TStringList localGroups;
    article.GetLocalNewsgroups(localGroups);
    // Goes backwards so that deleting an entry does not shift the ones still to be checked. Names
    // that are not plain path components are removed because the list is used below to open
    // stores.
    for (int i = localGroups.GetCount() - 1; i >= 0; --i)
        if (!platform::IsSafeNameComponent(localGroups.Get(i)))
            localGroups.Delete(i);

    TStored result = TStored::Stored;
    try {
        // The router lock is taken first and covers both storing and gateway routing. The news
        // lock is taken inside it, and only for the cross-post block. Code that needs both must
        // keep this order, or two threads can wait for each other.
        platform::TCriticalSectionGuard router(mail::RouterLock());
        if (localGroups.GetCount() >= 2) {
            platform::TCriticalSectionGuard news(mail::NewsLock());
            std::vector<storage::TAFSFile*> files;
            // Opens one entry in each group's store before anything is written, so that the
            // article number of every copy is known in advance. False means the article is already
            // there and nothing has been created that would need cleaning up here.
            if (!database->CreateFileInDirectories(nntpc::kGroupsFolder, "\\", files, 0,
                                                   article.GetIndexDescription(), article.GetName(),
                                                   localGroups)) {
                result = TStored::Present;
            } else {
                // A single missing entry spoils the whole cross-post: the copies are stored
                // together or not at all.
                bool ok = std::all_of(files.begin(), files.end(), [](auto* f) { return f; });
                // Builds the cross-reference from the local host name and each group with its
                // local number, as in "myhost comp.a:12 comp.b:40". It has to be complete before
                // the first copy is saved, because each copy carries the same line.
                std::string xref = localHost;
                for (int i = 0; ok && i < localGroups.GetCount(); ++i)
                    xref += storage::FormatText(" %s:%d", localGroups.Get(i).c_str(),
                                                files[static_cast<std::size_t>(i)]->EntryNumber());
                if (ok)
                    storage::SetHeaderField("X", "XRef", &header, xref);
                // The list's objects must be the opened stores, and files must run in the same
                // order as the list, so that index i means the same group in both. The cast checks
                // neither.
                const auto storeAt = [&](int i) {
                    return reinterpret_cast<storage::TAFSDirectory*>(localGroups.GetObject(i));
                };
                std::vector<int> written;
                for (int i = 0; ok && i < localGroups.GetCount(); ++i) {
                    // A reference to the slot, not a copy of the pointer. Setting it to null marks
                    // the entry as closed or dropped, and the cleanup below touches only the slots
                    // that are still set.
                    storage::TAFSFile*& file = files[static_cast<std::size_t>(i)];
                    // Read before CloseFile, after which the file pointer is no longer used; the
                    // overview line needs the number.
                    const std::int32_t number = file->EntryNumber();
                    try {
                        article.SaveToFile(file);
                    } catch (...) {
                        storage::DropStoreEntry(*storeAt(i), file);
                        file = nullptr;
                        ok = false;
                        break;
                    }
                    const bool closed = storeAt(i)->CloseFile(file);
                    file = nullptr;
                    if (!closed) {
                        ok = false;
                        break;
                    }
                    written.push_back(i);
                    storeAt(i)->AppendOverviewLine(std::to_string(number) +
                                                   article.GetOverviewLine());
                }
                // Not every copy: none stays, so the next exchange stores it whole.
                if (!ok) {
                    for (const int i : written)
                        storeAt(i)->DeleteFile(article.GetName());
                }
                for (std::size_t i = 0; i < files.size(); ++i)
                    if (files[i]) {
                        storage::DropStoreEntry(*storeAt(static_cast<int>(i)), files[i]);
                        files[i] = nullptr;
                    }
                // Runs on success and failure alike and comes before the throw, so the stores
                // opened for the cross-post are given back in both cases. The exception is caught
                // below and turned into Failed, which makes the caller leave its marks.
                database->CloseFilesInDirectories(localGroups, files);
                if (!ok)
                    throw std::runtime_error("a copy of the cross-post could not be written");
                for (int i = 0; i < localGroups.GetCount(); ++i)
                    if (const auto group = config->FindNewsgroup(localGroups.Get(i))) {
                        std::lock_guard guard(config->Lock());
                        group->m_LastNumber += 1;
                    }
                config->MarkChanged();
            }
        } else {
            // The host's cross-reference names article numbers in its own stores, which mean
            // nothing here. The call removes one field at a time, so it is repeated until none is
            // left.
            while (storage::DeleteHeaderField("XRef", &header)) {
            }
            // With fewer than two local groups the article goes into the group being fetched,
            // whatever its own group line says. If that group has been deleted meanwhile, there is
            // nowhere to store it.
            const auto group = config->FindNewsgroup(m_currentGroupName);
            if (!group)
                return TStored::Failed;
            result = mail::StoreArticleInNewsgroup(article, m_currentGroupName, *group) ==
                             mail::TNewsStoreResult::Stored
                         ? TStored::Stored
                         : TStored::Present;
        }
        // An article that was already present stops here, so it does not go through the gateways,
        // and to their mail recipients, a second time.
        if (result != TStored::Stored)
            return result;

        // The news-to-mail gateways: routed here, the news lock let go.
        platform::TStringList recipients;
        // Recipients read from elsewhere are cleared first, so the mail goes only to the addresses
        // the gateways supply.
        article.GetRecipients().Clear();
        config->GatewayNewsToMail(article, localGroups, recipients);
        if (recipients.GetCount() > 0) {
            // The copy sent as mail gets a local envelope sender, so delivery problems are
            // reported to this server's postmaster and not to the article's author. The Sender
            // field names the group it came from. Both are set after storing, so the stored
            // article does not contain them.
            article.SetSender("postmaster@" + localHost);
            storage::SetHeaderField("From", "Sender", &header,
                                    m_currentGroupName + "@" + localHost);
            for (int i = 0; i < recipients.GetCount(); ++i)
                article.AddRecipient(recipients.Get(i));
            mail::RouteMailMessage(article, 0);
            article.SetName(storage::TMailMessage::MakeMessageName());
        }
    } catch (const std::exception& e) {
        // Errors in storing or routing are logged with the identifier and group and become Failed.
        // FetchGroup then leaves the group at this article, with its marks as they were.
        runtime::LogEvent(runtime::lcErrors, 0,
                          "Article " + id + " of " + m_currentGroupName + " not stored (" +
                              e.what() + ")");
        return TStored::Failed;
    }
    config->MarkChanged();
    return result;
}

} // namespace vorlix::newsweb
