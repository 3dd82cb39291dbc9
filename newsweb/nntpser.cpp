// nntpser.cpp - the NNTP server session.
#include "newsweb/nntpser.h"

#include "mail/localdelivery.h"
#include "mail/sendlimits.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "platform/sync.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/dotstuff.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "storage/services.h"
#include "storage/storedtext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorlix::newsweb {

using storage::FormatText;
using storage::TAFSDirectory;
using storage::TAFSStoreGuard;
using storage::TDateTime;

namespace nntp {

const char* const kOverviewFields[8] = {
    "SUBJECT:", "FROM:", "DATE:", "MESSAGE-ID:", "REFERENCES:", "BYTES:", "LINES:", "Xref:full",
};

const char* const kHelpLines[28] = {
    "  ARTICLE [number]               - retrieve article by number",
    "  ARTICLE <id>                   - retrieve article by message-id",
    "  AUTHINFO USER username         - log in as given user",
    "  AUTHINFO PASS password         - give password for user login",
    "  BODY [number]                  - retrieve body by number",
    "  BODY <id>                      - retrieve body by message-id",
    "  GROUP newsgroup                - select news group",
    "  HEAD [number]                  - retrieve header by number",
    "  HEAD <id>                      - retrieve header by message-id",
    "  LAST                           - select previous article",
    "  LIST                           - list available news groups",
    "  LIST ACTIVE [wildmat]          - list matching news groups",
    "  LIST OVERVIEW.FMT              - display overview database format",
    "  LISTGROUP [newsgroup]          - list message numbers in group",
    "  NEWGROUPS datetime [GMT]       - list new groups since given date",
    "  NEWNEWS groups datetime [GMT]  - list new articles since given date",
    "  NEXT                           - select next article",
    "  PAT header first-last pat      - retrieve matching headers for articles",
    "  PAT header <id> pat            - retrieve matching header articles",
    "  POST                           - upload article for distribution",
    "  QUIT                           - disconnect from server",
    "  STAT [number]                  - select article by number",
    "  STAT <id>                      - select article by message-id",
    "  XOVER first-last               - retrieve overview for range of articles",
    "  XHDR header first-last         - retrieve headers for article range",
    "  XHDR header <id>               - retrieve headers article",
    "  XPAT header first-last wildmat - retrieve matching headers for articles",
    "  XPAT header <id> wildmat       - retrieve matching header articles",
};

namespace {

// A two-character piece of a date or time: its number, or 0 when it is no number.
int Piece(std::string_view text, std::size_t at, std::size_t length = 2) {
    int value = 0;
    return storage::TryStrToInt(text.substr(at, length), value) ? value : 0;
}

} // namespace

bool ParseNNTPDate(std::string_view text, TDateTime& date) {
    if (text.size() < 6) {
        date = storage::EncodeDate(1980, 1, 1);
        return true;
    }
    int year = 0;
    std::size_t at = 2;
    if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        year = Piece(text, 0, 4);
        at = 4;
    } else {
        year = Piece(text, 0);
        year += year < 50 ? 2000 : 1900;
    }
    const int month = std::clamp(Piece(text, at), 1, 12);
    int day = Piece(text, at + 2);
    if (day < 1)
        day = 1;
    else if (day >= 32)
        day = 28;
    return storage::TryEncodeDate(year, month, day, date);
}

bool ParseNNTPTime(std::string_view text, TDateTime& time) {
    if (text.size() < 6) {
        time = 0;
        return true;
    }
    return storage::TryEncodeTime(Piece(text, 0), Piece(text, 2), Piece(text, 4), 0, time);
}

bool ParseNNTPMoment(std::string_view date, std::string_view time, std::string_view argument,
                     TDateTime& moment) {
    TDateTime day = 0;
    TDateTime clock = 0;
    if (!ParseNNTPDate(date, day) || !ParseNNTPTime(time, clock))
        return false;
    moment = day + clock;
    if (storage::UpperCase(argument).find("GMT") != std::string::npos)
        moment += storage::Now() - storage::NowUTC();
    return true;
}

void ParseArticleRange(std::string_view text, std::int32_t low, std::int32_t high,
                       std::int32_t current, std::int32_t& first, std::int32_t& last) {
    text = text.substr(0, text.find_first_of(" \t"));
    if (text.empty()) {
        first = last = current;
    } else {
        const std::size_t dash = text.find('-');
        if (dash == std::string_view::npos) {
            first = last = storage::StrToIntOrZero(text);
        } else {
            first = dash == 0 ? low : storage::StrToIntOrZero(text.substr(0, dash));
            last = dash + 1 == text.size()
                       ? high
                       : storage::StrToIntOrZero(text.substr(text.rfind('-') + 1));
        }
    }
    first = std::max(first, low);
    last = std::min(last, high);
}

void SplitNewsgroups(std::string_view value, platform::TStrings& groups) {
    storage::SplitAtChars(groups, value, " \t,;");
}

void SplitCommandLine(std::string_view line, std::string& verb, std::string& argument) {
    const std::string trimmed = storage::TrimLeft(line);
    const std::size_t blank = trimmed.find(' ');
    verb = storage::UpperCase(trimmed.substr(0, blank));
    argument =
        blank == std::string::npos ? std::string() : storage::Trim(trimmed.substr(blank + 1));
}

} // namespace nntp

namespace {

using namespace std::chrono_literals;
using runtime::lcErrors;
using runtime::lcNNTPServers;

// The size at which queued replies go out.
constexpr std::size_t kSendBlock = 65536;
// The reply to a command that failed inside the server before it could answer.
constexpr const char* kInternalFault = "403 internal fault";

std::atomic<std::int32_t> g_activeNewsreaders{0};
std::atomic<std::int64_t> g_loginDelayMs{0};

std::chrono::milliseconds LoginFailureDelay() {
    const std::int64_t ms = g_loginDelayMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : nntp::kLoginFailureDelay;
}

std::string LocalHost() {
    return storage::MessageConfig().LocalHost();
}

// The first word of a text and the trimmed rest.
std::pair<std::string, std::string> FirstWord(std::string_view text) {
    const std::string trimmed = storage::Trim(text);
    const std::size_t blank = trimmed.find_first_of(" \t");
    if (blank == std::string::npos)
        return {trimmed, std::string()};
    return {trimmed.substr(0, blank), storage::Trim(trimmed.substr(blank + 1))};
}

// The words of a text, split at blanks.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::pair<std::string, std::string> split = FirstWord(text);
    while (!split.first.empty()) {
        words.push_back(split.first);
        split = FirstWord(split.second);
    }
    return words;
}

// The count, lowest and highest number of a store (lowest 1 and highest 0 when it is empty).
void ReadGroupNumbers(TAFSDirectory& store, std::int32_t& count, std::int32_t& low,
                      std::int32_t& high) {
    platform::TCriticalSectionGuard guard(store.StoreLock());
    count = store.GetEntryCount();
    const storage::TAFSDirectoryEntry* first = count > 0 ? store.GetEntry(0) : nullptr;
    const storage::TAFSDirectoryEntry* last = count > 0 ? store.GetEntry(count - 1) : nullptr;
    if (first == nullptr || last == nullptr) {
        count = 0;
        low = 1;
        high = 0;
        return;
    }
    low = first->m_number;
    high = last->m_number;
}

// The numbers of the store's entries from first to last, in index order.
std::vector<std::int32_t> EntryNumbers(TAFSDirectory& store, std::int32_t first,
                                       std::int32_t last) {
    std::vector<std::int32_t> numbers;
    platform::TCriticalSectionGuard guard(store.StoreLock());
    const int count = store.GetEntryCount();
    // The index runs in ascending number order: the walk starts at the first number in range.
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const storage::TAFSDirectoryEntry* entry = store.GetEntry(middle);
        if (entry != nullptr && entry->m_number < first)
            low = middle + 1;
        else
            high = middle;
    }
    for (int i = low; i < count; ++i) {
        const storage::TAFSDirectoryEntry* entry = store.GetEntry(i);
        if (entry != nullptr && entry->m_number > last)
            break;
        if (entry != nullptr && entry->m_number >= first)
            numbers.push_back(entry->m_number);
    }
    return numbers;
}

// A group's name and creation time, as the configuration holds them now.
struct TGroupInfo {
    std::string name;
    TDateTime created = 0;
};

std::vector<TGroupInfo> ConfiguredGroups() {
    std::vector<TGroupInfo> groups;
    if (storage::TConfig* config = runtime::ServerConfig()) {
        config->WithObjects([&groups](const storage::TConfigObjects& objects) {
            for (const auto& group : objects.m_Newsgroups)
                if (group)
                    groups.push_back({group->m_Name, group->m_Created});
        });
    }
    return groups;
}

// A stored overview line as XOVER gives it: the Xref field, the one after the seven that every
// overview has, goes out with its name in front ("Xref: host group:number"), as "Xref:full" in
// LIST OVERVIEW.FMT announces it; the file keeps the value alone.
std::string OverviewReplyLine(std::string_view stored) {
    std::size_t at = 0;
    for (int tabs = 0; tabs < 8; ++tabs) {
        at = stored.find('\t', at);
        if (at == std::string_view::npos)
            return std::string(stored);
        ++at;
    }
    std::string line(stored);
    if (at < line.size() && line[at] != '\t')
        line.insert(at, "Xref: ");
    return line;
}

// The first token of an overview line (up to a TAB or blank) as an article number.
bool OverviewNumber(std::string_view line, std::int32_t& number) {
    int value = 0;
    if (!storage::TryStrToInt(line.substr(0, line.find_first_of("\t ")), value))
        return false;
    number = value;
    return true;
}

// Where a session stands in posting, as the batches of posts see it (under g_postMutex).
struct TPostingState {
    bool receiving = false;           // between its "340" and handing the article over
    bool expected = false;            // its last post is answered; another may follow at once
    std::uint64_t epoch = 0;          // of its expectation
    std::uint64_t receivingEpoch = 0; // of its reception
};

// A post waiting to be stored with others. Shared with the session storing it, which may still
// be waking its owner when the owner, done, goes on.
struct TPendingPost {
    storage::TMailMessage* message = nullptr;
    const platform::TStringList* groups = nullptr;
    TPostingState* poster = nullptr;
    bool stored = false;
    int placed = 0;                 // copies written
    std::atomic<bool> done = false; // set last, after stored and placed
};
using TPendingPostPtr = std::shared_ptr<TPendingPost>;

// The posts that sessions hand over, whether a session is storing a batch of them now, and the
// sessions whose articles may soon join a batch: those receiving one, and those whose post has
// just been answered (a client with more to post sends the next at once). The batch waits a
// moment for them, so that one flush serves them too instead of one flush each. A session
// waited for in vain, expected or still receiving (a slow or stalled client), is forgotten when
// the wait for it times out (a new epoch), so it holds up one batch at the most. One session
// at a time stores a batch; its flushes may run while the next session stores the next batch.
std::mutex g_postMutex;
std::condition_variable g_postHandedOver;
std::vector<TPendingPostPtr> g_postQueue;
bool g_postsBeingStored = false;
int g_batchesFlushingData = 0;
int g_postsBeingReceived = 0;
int g_postsExpected = 0;
std::uint64_t g_expectationEpoch = 0;
std::chrono::steady_clock::duration g_lastFlushTime{};
constexpr std::chrono::steady_clock::duration kLeastPostGathering = std::chrono::milliseconds(1);
constexpr std::chrono::steady_clock::duration kMostPostGathering = std::chrono::milliseconds(5);

thread_local TPostingState t_posting;

// Under g_postMutex.
void ExpectAnotherPost(TPostingState& state) {
    if (state.expected && state.epoch == g_expectationEpoch)
        return;
    state.expected = true;
    state.epoch = g_expectationEpoch;
    ++g_postsExpected;
}

// Under g_postMutex: sessions waited for in vain are not waited for again until they post anew.
void ForgetAwaitedPosts() {
    if (g_postsExpected + g_postsBeingReceived > 0) {
        ++g_expectationEpoch;
        g_postsExpected = 0;
        g_postsBeingReceived = 0;
    }
}

// Under g_postMutex; true when the session was still expected.
bool DropExpectation(TPostingState& state) {
    const bool counted = state.expected && state.epoch == g_expectationEpoch;
    if (counted)
        --g_postsExpected;
    state.expected = false;
    return counted;
}

// Under g_postMutex.
void EndReception(TPostingState& state) {
    if (!state.receiving)
        return;
    state.receiving = false;
    if (state.receivingEpoch == g_expectationEpoch)
        --g_postsBeingReceived;
    g_postHandedOver.notify_all();
}

// The session's next command is no post (or the session ends): no batch waits for it. Called
// before every command, so a session not expected takes no lock: only the storing session
// sets another's expected flag, and it does so before marking that session's post done,
// which the session then sees (a release and an acquire of that flag).
void PostingPaused() {
    if (!t_posting.expected)
        return;
    std::lock_guard lock(g_postMutex);
    if (DropExpectation(t_posting))
        g_postHandedOver.notify_all();
}

// Counts the session's article as being received from the "340" until it is handed over to
// be stored (or the session gives up on it).
class TPostReception {
public:
    TPostReception() {
        std::lock_guard lock(g_postMutex);
        if (!t_posting.receiving) {
            t_posting.receiving = true;
            t_posting.receivingEpoch = g_expectationEpoch;
            ++g_postsBeingReceived;
        }
        // A batch waiting for the sessions just answered stops waiting for this one.
        if (DropExpectation(t_posting))
            g_postHandedOver.notify_all();
    }
    ~TPostReception() {
        std::lock_guard lock(g_postMutex);
        EndReception(t_posting);
    }
    TPostReception(const TPostReception&) = delete;
    TPostReception& operator=(const TPostReception&) = delete;
};

bool IsPostCommand(std::string_view line) {
    return platform::SameText(FirstWord(line).first, "POST");
}

} // namespace

std::int32_t ActiveNewsreaderCount() {
    return g_activeNewsreaders.load();
}

void SetNNTPLoginDelayForTest(std::chrono::milliseconds delay) {
    g_loginDelayMs.store(delay.count());
}

// ---- the command table ----------------------------------------------------------------------

struct TNNTPServer::TCommandEntry {
    const char* verb;
    void (TNNTPServer::*handler)(const std::string& argument);
    bool withoutLogin; // served while the service waits for a login
};

const TNNTPServer::TCommandEntry TNNTPServer::kCommands[] = {
    {"ARTICLE", &TNNTPServer::DoArticle, false},
    {"BODY", &TNNTPServer::DoBody, false},
    {"HEAD", &TNNTPServer::DoHead, false},
    {"STAT", &TNNTPServer::DoStat, false},
    {"GROUP", &TNNTPServer::DoGroup, false},
    {"LAST", &TNNTPServer::DoLast, false},
    {"NEXT", &TNNTPServer::DoNext, false},
    {"LIST", &TNNTPServer::DoList, false},
    {"LISTGROUP", &TNNTPServer::DoListGroup, false},
    {"NEWGROUPS", &TNNTPServer::DoNewGroups, false},
    {"NEWNEWS", &TNNTPServer::DoNewNews, false},
    {"POST", &TNNTPServer::DoPost, false},
    {"IHAVE", &TNNTPServer::DoIHave, false},
    {"QUIT", &TNNTPServer::DoQuit, true},
    {"SLAVE", &TNNTPServer::DoSlave, false},
    {"MODE", &TNNTPServer::DoMode, true},
    {"XOVER", &TNNTPServer::DoXOver, false},
    {"XHDR", &TNNTPServer::DoXHdr, false},
    {"XPAT", &TNNTPServer::DoXPat, false},
    {"PAT", &TNNTPServer::DoXPat, false},
    {"AUTHINFO", &TNNTPServer::DoAuthInfo, true},
    {"HELP", &TNNTPServer::DoHelp, true},
};

// ---- the session ------------------------------------------------------------------------------

TNNTPServer::TNNTPServer(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config) {
    SetIdleTimeout(nntp::kIdleTimeout);
    // Replies go out whole as they are made; waiting to fill segments only delays the reader.
    Socket().SetNoDelay(true);
    SetSessionName("NNTP (" + std::to_string(GetSocket()) + ")");
    m_peer = GetPeerAddress();
    if (const auto* nntpConfig = dynamic_cast<const storage::TNNTPServiceConfig*>(&Config()))
        m_userAuthentication = nntpConfig->m_UserAuthentication;
    m_user = storage::TConfigUser::CreateGuest();
    if (storage::TConfig* serverConfig = runtime::ServerConfig())
        if (const auto guest = serverConfig->GuestUser())
            m_user = serverConfig->CopyUser(*guest);
    m_channel = runtime::OpenLogChannel(storage::FormatDateTimeDMY(storage::Now()));
}

TNNTPServer::~TNNTPServer() {
    if (m_activeCounted)
        g_activeNewsreaders.fetch_sub(1);
    m_searchStore.Reset();
    m_groupStore.Reset();
    runtime::CloseLogChannel(m_channel);
}

void TNNTPServer::Execute() {
    try {
        m_currentNumber = -1;
        SetStatus(nntp::kSessionState, nntp::kSessionStatus);
        g_activeNewsreaders.fetch_add(1);
        m_activeCounted = true;
        Reply("200 " + LocalHost() + nntp::kGreetingReady + platform::kProductName + " " +
              platform::VersionText() + nntp::kGreetingTail);
        Flush();
        std::string line;
        bool tooLong = false;
        while (!m_quitRequested && ReadCommandLine(line, tooLong)) {
            if (tooLong || !IsPostCommand(line))
                PostingPaused();
            m_loggedLine = tooLong ? std::string("<line too long>") : line;
            m_lastReply.clear();
            try {
                // Nothing of an overlong line runs: a command hidden behind its cut would.
                if (tooLong)
                    Reply(nntp::kLineTooLong);
                else
                    Dispatch(line);
            } catch (...) {
                runtime::LogCurrentException("TNNTPServer.Execute");
                // A client that heard nothing would wait for the idle time-out.
                if (m_lastReply.empty())
                    Reply(kInternalFault);
            }
            LogExchange();
            Flush();
        }
    } catch (...) {
        runtime::LogCurrentException("TNNTPServer.Execute");
    }
    PostingPaused();
    Disconnect();
    if (m_activeCounted) {
        g_activeNewsreaders.fetch_sub(1);
        m_activeCounted = false;
    }
    try {
        m_searchStore.Reset();
        m_groupStore.Reset();
    } catch (...) {
        runtime::LogCurrentException("TNNTPServer.Execute");
    }
}

// ---- reading and answering ------------------------------------------------------------------

bool TNNTPServer::FillInput() {
    if (IsClosed())
        return false;
    return mail::FeedFromSocket(*this, m_reader);
}

bool TNNTPServer::ReadCommandLine(std::string& line, bool& tooLong) {
    const TCommandWait wait(*this);
    mail::TSMTPCommandLine command;
    while (!m_reader.NextCommand(command))
        if (!FillInput())
            return false;
    line = std::move(command.text);
    tooLong = command.tooLong;
    return true;
}

void TNNTPServer::Reply(std::string_view text) {
    m_lastReply.assign(text);
    m_out.append(text).append("\r\n");
}

void TNNTPServer::ReplyLine(std::string_view text) {
    storage::AppendDotStuffedLine(m_out, text);
    if (m_out.size() >= kSendBlock)
        Flush();
}

void TNNTPServer::EndReply() {
    m_out.append(".\r\n");
}

bool TNNTPServer::Flush() {
    if (m_out.empty())
        return true;
    const bool sent = SendData(m_out);
    m_out.clear();
    return sent;
}

void TNNTPServer::LogExchange() {
    runtime::LogEvent(lcNNTPServers, m_channel, m_loggedLine + "  -->  " + m_lastReply);
}

bool TNNTPServer::MayServeWithoutLogin(const TCommandEntry& command) const {
    return !m_userAuthentication || m_loggedIn || command.withoutLogin;
}

void TNNTPServer::Dispatch(const std::string& line) {
    std::string verb;
    std::string argument;
    nntp::SplitCommandLine(line, verb, argument);
    for (const TCommandEntry& command : kCommands) {
        if (verb != command.verb)
            continue;
        if (!MayServeWithoutLogin(command))
            Reply(nntp::kNeedAuthentication);
        else
            (this->*command.handler)(argument);
        return;
    }
    Reply(nntp::kUnrecognised);
}

// ---- groups, stores and articles ------------------------------------------------------------

std::shared_ptr<storage::TConfigNewsgroup>
TNNTPServer::FindReadableGroup(const std::string& name) const {
    storage::TConfig* config = runtime::ServerConfig();
    auto group = config != nullptr ? config->FindNewsgroup(name) : nullptr;
    return group && m_user.CanReadNewsgroup(group->m_Name) ? group : nullptr;
}

TAFSStoreGuard TNNTPServer::OpenGroupStore(const std::string& name) const {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr || !platform::IsSafeNameComponent(name))
        return TAFSStoreGuard();
    return database->HoldVolumeDirectory("news\\groups\\" + name + "\\");
}

bool TNNTPServer::SelectGroup(const std::shared_ptr<storage::TConfigNewsgroup>& group) {
    TAFSStoreGuard store = OpenGroupStore(group->m_Name);
    if (!store)
        return false;
    m_groupStore = std::move(store);
    m_selectedGroup = group;
    ReadGroupNumbers(*m_groupStore, m_groupCount, m_groupLow, m_groupHigh);
    return true;
}

void TNNTPServer::LoadArticle(storage::TAFSFile& file, TLoad load) {
    // The whole header is read, however long: a field after its first 4,096 bytes counts too.
    const std::int64_t headerEnd = storage::FindHeaderEnd(file, 0);
    platform::TMemoryStream header;
    file.Seek(0, platform::soBeginning);
    if (headerEnd > 0)
        header.CopyFrom(file, headerEnd);
    header.Seek(0, platform::soBeginning);
    std::unique_ptr<storage::TMailMessage> message =
        storage::TMailMessage::CreateFromFileStream(header, true);
    if (load != TLoad::Header) {
        // The copy is sent after the news lock and the entry are let go.
        m_article.Clear();
        if (load == TLoad::WholeText) {
            file.Seek(0, platform::soBeginning);
            m_article.CopyFrom(file, file.Size());
        } else {
            header.Seek(0, platform::soBeginning);
            m_article.LoadFromStream(header);
        }
        m_article.Seek(0, platform::soBeginning);
        m_articleStart = storage::ReadStoredEnvelope(m_article).messageStart;
    }
    m_currentMessageId = storage::GetHeaderField("Message-ID", &message->GetHeaderLines());
    m_message = std::move(message);
}

bool TNNTPServer::FetchByNumber(TLoad load) {
    m_fetchSucceeded = false;
    if (!m_selectedGroup || !m_groupStore)
        return false;
    try {
        platform::TCriticalSectionGuard news(mail::NewsLock());
        storage::TAFSFileGuard file(m_groupStore.get(),
                                    m_groupStore->OpenFileByNumber(m_requestedNumber));
        if (!file)
            return false;
        LoadArticle(*file.get(), load);
        m_fetchSucceeded = true;
    } catch (...) {
        m_message.reset();
        runtime::LogCurrentException("TNNTPServer.FetchByNumber");
    }
    return m_fetchSucceeded;
}

bool TNNTPServer::FetchById(const std::string& identifier, TLoad load) {
    m_fetchSucceeded = false;
    const std::string name = storage::MessageIdEntryName(identifier);
    const auto tryStore = [&](TAFSDirectory& store) {
        storage::TAFSFileGuard file(&store, store.OpenFile(name));
        if (!file)
            return false;
        LoadArticle(*file.get(), load);
        return true;
    };
    try {
        platform::TCriticalSectionGuard news(mail::NewsLock());
        // A Message-ID names one article wherever it is stored: the selected group first,
        // then every group the user may read (groups the user may not read are skipped), from
        // where the last search ended, once round the sorted list. The current article number
        // stays as it was.
        if (m_selectedGroup && m_groupStore && tryStore(*m_groupStore)) {
            m_fetchSucceeded = true;
            return true;
        }
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return false;
        if (!m_searchStore || m_searchGroupName.empty()) {
            m_searchGroupName = config->NextNewsgroupName("", "");
            if (m_searchGroupName.empty())
                return false;
            m_searchStore = OpenGroupStore(m_searchGroupName);
        }
        const std::string start = m_searchGroupName;
        const auto selected = [this](const std::string& name) {
            return m_selectedGroup && m_groupStore &&
                   platform::SameText(name, m_selectedGroup->m_Name);
        };
        for (;;) {
            if (m_searchStore && !selected(m_searchGroupName) &&
                FindReadableGroup(m_searchGroupName) && tryStore(*m_searchStore)) {
                m_fetchSucceeded = true;
                break;
            }
            const std::string next = config->NextNewsgroupName(start, m_searchGroupName);
            if (next.empty())
                break;
            m_searchStore = OpenGroupStore(next);
            m_searchGroupName = next;
        }
    } catch (...) {
        m_message.reset();
        runtime::LogCurrentException("TNNTPServer.FetchById");
    }
    return m_fetchSucceeded;
}

void TNNTPServer::SendArticle(const std::string& status, int code) {
    Reply(status);
    if (code == 223)
        return;
    const storage::TMessageTextPart part = code == 221   ? storage::TMessageTextPart::Header
                                           : code == 222 ? storage::TMessageTextPart::Body
                                                         : storage::TMessageTextPart::Whole;
    storage::StreamMessageText(m_article, m_articleStart, part, -1, m_readBuffer, m_out,
                               [this](std::string_view block) { return SendData(block); });
    m_out.clear();
    // The copy is not needed any more; a large article gives its memory back.
    m_article.Clear();
}

std::string TNNTPServer::GroupListLine(const std::string& name) const {
    std::int32_t count = 0;
    std::int32_t low = 1;
    std::int32_t high = 0;
    if (TAFSStoreGuard store = OpenGroupStore(name))
        ReadGroupNumbers(*store, count, low, high);
    if (count == 0)
        return name + " 0 1 y";
    return FormatText("%s %d %d y", name.c_str(), high, low);
}

// ---- ARTICLE, BODY, HEAD, STAT, LAST, NEXT ------------------------------------------------

void TNNTPServer::Retrieve(const std::string& argument, int code) {
    const TLoad load = code == 223   ? TLoad::Header
                       : code == 221 ? TLoad::HeaderText
                                     : TLoad::WholeText;
    if (argument.find('<') != std::string::npos) {
        m_currentMessageId = argument;
        if (FetchById(argument, load))
            SendArticle(FormatText(nntp::kRetrievedById, code, argument.c_str()), code);
        else
            Reply(nntp::kNoSuchArticle);
        return;
    }
    if (m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupHasBeenSelected);
        return;
    }
    if (argument.empty()) {
        if (m_currentNumber == -1) {
            Reply(nntp::kNoCurrentArticleSelected);
            return;
        }
    } else {
        m_currentNumber = storage::StrToIntOrZero(argument);
    }
    m_requestedNumber = m_currentNumber;
    if (FetchByNumber(load))
        SendArticle(FormatText(nntp::kRetrieved, code, m_currentNumber, m_currentMessageId.c_str()),
                    code);
    else
        Reply(nntp::kNoSuchNumber);
}

void TNNTPServer::DoArticle(const std::string& argument) {
    Retrieve(argument, 220);
}

void TNNTPServer::DoHead(const std::string& argument) {
    Retrieve(argument, 221);
}

void TNNTPServer::DoBody(const std::string& argument) {
    Retrieve(argument, 222);
}

void TNNTPServer::DoStat(const std::string& argument) {
    Retrieve(argument, 223);
}

void TNNTPServer::StatCurrent() {
    m_requestedNumber = m_currentNumber;
    if (FetchByNumber(TLoad::Header))
        Reply(FormatText(nntp::kRetrieved, 223, m_currentNumber, m_currentMessageId.c_str()));
    else
        Reply(nntp::kNoSuchNumber);
}

void TNNTPServer::DoLast(const std::string&) {
    if (m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupSelected);
    } else if (m_groupLow < m_currentNumber) {
        --m_currentNumber;
        StatCurrent();
    } else {
        Reply(m_currentNumber == -1 ? nntp::kNoCurrentArticle : nntp::kNoPreviousArticle);
    }
}

void TNNTPServer::DoNext(const std::string&) {
    if (m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupSelected);
    } else if (m_currentNumber >= 0 && m_currentNumber < m_groupHigh) {
        ++m_currentNumber;
        StatCurrent();
    } else {
        Reply(m_currentNumber == -1 ? nntp::kNoCurrentArticle : nntp::kNoNextArticle);
    }
}

// ---- GROUP, LIST, LISTGROUP, NEWGROUPS, NEWNEWS ---------------------------------------------

void TNNTPServer::DoGroup(const std::string& argument) {
    storage::TConfig* config = runtime::ServerConfig();
    const auto group = config != nullptr ? config->FindNewsgroup(argument) : nullptr;
    // A refused GROUP leaves no group selected: no store of before (the search of an
    // identifier may have left an unreadable one open) answers for the refused name.
    if (!group || !m_user.CanReadNewsgroup(group->m_Name)) {
        m_selectedGroupName.clear();
        m_selectedGroup.reset();
        m_groupStore.Reset();
        m_searchGroupName.clear();
        m_currentNumber = -1;
        Reply(group ? nntp::kNeedAuthentication : nntp::kNoSuchGroup);
        return;
    }
    m_selectedGroupName = argument;
    if (!SelectGroup(group))
        throw std::runtime_error("the store of " + group->m_Name + " cannot be opened");
    Reply(FormatText(nntp::kGroupSelected, m_groupCount, m_groupLow, m_groupHigh,
                     group->m_Name.c_str()));
}

void TNNTPServer::DoList(const std::string& argument) {
    if (platform::SameText(argument, "overview.fmt")) {
        Reply(nntp::kOverviewFormat);
        for (const char* field : nntp::kOverviewFields)
            ReplyLine(field);
        EndReply();
        return;
    }
    const auto [keyword, rest] = FirstWord(argument);
    const std::string pattern = platform::SameText(keyword, "active") ? rest : std::string();
    Reply(nntp::kGroupList);
    for (const TGroupInfo& group : ConfiguredGroups()) {
        if (!pattern.empty() && !storage::MatchWildcardEx(group.name, pattern))
            continue;
        if (m_user.CanReadNewsgroup(group.name))
            ReplyLine(GroupListLine(group.name));
    }
    EndReply();
}

void TNNTPServer::DoListGroup(const std::string& argument) {
    const std::string name = FirstWord(argument).first;
    storage::TConfig* config = runtime::ServerConfig();
    if (!name.empty() && config != nullptr) {
        if (const auto group = config->FindNewsgroup(name)) {
            if (!m_user.CanReadNewsgroup(group->m_Name)) {
                Reply(nntp::kNeedAuthentication);
                return;
            }
            if (!SelectGroup(group))
                throw std::runtime_error("the store of " + group->m_Name + " cannot be opened");
            m_selectedGroupName = name;
        }
    }
    // Only a group selected by GROUP or LISTGROUP is listed, never a store that the search of
    // an identifier left open.
    if (!m_selectedGroup || !m_groupStore || m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupHasBeenSelected);
        return;
    }
    Reply(nntp::kArticleList);
    if (m_groupStore)
        for (const std::int32_t number : EntryNumbers(*m_groupStore, INT32_MIN, INT32_MAX))
            ReplyLine(std::to_string(number));
    EndReply();
}

void TNNTPServer::DoNewGroups(const std::string& argument) {
    const std::vector<std::string> words = Words(argument);
    TDateTime since = 0;
    if (!nntp::ParseNNTPMoment(words.size() > 0 ? words[0] : std::string(),
                               words.size() > 1 ? words[1] : std::string(), argument, since)) {
        Reply(nntp::kSyntaxError);
        return;
    }
    Reply(nntp::kNewGroups);
    for (const TGroupInfo& group : ConfiguredGroups())
        if (group.created >= since && m_user.CanReadNewsgroup(group.name))
            ReplyLine(GroupListLine(group.name));
    EndReply();
}

void TNNTPServer::DoNewNews(const std::string& argument) {
    const std::vector<std::string> words = Words(argument);
    platform::TStringList names;
    if (!words.empty())
        storage::SplitQuoted(words[0], names, ",");
    for (int i = names.GetCount() - 1; i >= 0; --i)
        if (storage::Trim(names.Get(i)).empty())
            names.Delete(i);
    TDateTime since = 0;
    if (names.GetCount() == 0 ||
        !nntp::ParseNNTPMoment(words.size() > 1 ? words[1] : std::string(),
                               words.size() > 2 ? words[2] : std::string(), argument, since)) {
        Reply(nntp::kSyntaxError);
        return;
    }
    for (int i = 0; i < names.GetCount(); ++i) {
        if (!m_user.CanReadNewsgroup(names.Get(i))) {
            Reply(nntp::kNeedAuthorisation);
            return;
        }
    }
    storage::TConfig* config = runtime::ServerConfig();
    bool anyKnown = false;
    for (int i = 0; i < names.GetCount(); ++i) {
        const auto group = config != nullptr ? config->FindNewsgroup(names.Get(i)) : nullptr;
        if (!group)
            continue;
        if (!anyKnown) {
            Reply(nntp::kNewArticles);
            anyKnown = true;
        }
        TAFSStoreGuard store = OpenGroupStore(group->m_Name);
        if (!store)
            continue;
        std::vector<std::string> identifiers;
        {
            platform::TCriticalSectionGuard guard(store->StoreLock());
            const int count = store->GetEntryCount();
            for (int e = 0; e < count; ++e) {
                const storage::TAFSDirectoryEntry* entry = store->GetEntry(e);
                if (entry != nullptr && entry->m_date > since)
                    identifiers.push_back("<" + entry->m_name + ">");
            }
        }
        for (const std::string& identifier : identifiers)
            ReplyLine(identifier);
    }
    if (anyKnown)
        EndReply();
    else
        Reply(nntp::kNoSuchNewsgroup);
}

// ---- XOVER, XHDR, XPAT ------------------------------------------------------------------------

void TNNTPServer::DoXOver(const std::string& argument) {
    if (m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupSelected);
        return;
    }
    std::int32_t first = 0;
    std::int32_t last = 0;
    nntp::ParseArticleRange(argument, m_groupLow, m_groupHigh, m_currentNumber, first, last);
    Reply(nntp::kOverviewFollows);
    if (m_groupStore && first <= last) {
        // Only articles the store still has: a deleted one keeps its overview line until the
        // next expiry rewrites the file.
        const std::vector<std::int32_t> numbers = EntryNumbers(*m_groupStore, first, last);
        // The private copy is read under the store lock, so no line being appended is seen
        // half-written; only the part that can hold the range, where the store knows it.
        const std::string text = m_groupStore->ReadOverviewCopyRange(first, last);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line(text.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            std::int32_t number = 0;
            if (OverviewNumber(line, number) && number >= first && number <= last &&
                std::binary_search(numbers.begin(), numbers.end(), number))
                ReplyLine(OverviewReplyLine(line));
            start = end + 1;
        }
    }
    EndReply();
}

void TNNTPServer::HeaderSummary(const std::string& argument, bool withPattern) {
    if (m_selectedGroupName.empty()) {
        Reply(nntp::kNoGroupSelected);
        return;
    }
    const auto [field, afterField] = FirstWord(argument);
    const auto [selector, pattern] = FirstWord(afterField);
    if (field.empty()) {
        Reply(nntp::kSyntaxError);
        return;
    }
    const auto value = [this, &field]() {
        return storage::GetHeaderField(field, &m_message->GetHeaderLines());
    };
    const auto wanted = [&](const std::string& text) {
        return !withPattern || storage::MatchWildcardEx(text, pattern);
    };
    if (selector.find('<') != std::string::npos) {
        if (!FetchById(selector, TLoad::Header)) {
            Reply(nntp::kNoSuchArticleHeader);
            return;
        }
        Reply(nntp::kHeaderSummary);
        const std::string text = value();
        if (wanted(text))
            ReplyLine(selector + " " + text);
        EndReply();
        return;
    }
    std::vector<std::int32_t> numbers;
    if (selector.empty()) {
        if (m_currentNumber < 0) {
            Reply(nntp::kNoCurrentArticleHeader);
            return;
        }
        numbers.push_back(m_currentNumber);
    } else if (m_groupStore) {
        std::int32_t first = 0;
        std::int32_t last = 0;
        nntp::ParseArticleRange(selector, m_groupLow, m_groupHigh, m_currentNumber, first, last);
        if (first <= last)
            numbers = EntryNumbers(*m_groupStore, first, last);
    }
    Reply(nntp::kHeaderSummary);
    for (const std::int32_t number : numbers) {
        m_requestedNumber = number;
        if (!FetchByNumber(TLoad::Header))
            continue;
        const std::string text = value();
        if (wanted(text))
            ReplyLine(std::to_string(number) + " " + text);
    }
    EndReply();
}

void TNNTPServer::DoXHdr(const std::string& argument) {
    HeaderSummary(argument, false);
}

void TNNTPServer::DoXPat(const std::string& argument) {
    HeaderSummary(argument, true);
}

// ---- POST, IHAVE ------------------------------------------------------------------------------

void TNNTPServer::DoPost(const std::string&) {
    // A user who may post to no group at all hears it before sending the article, so that a
    // newsreader can log in and post again.
    const std::vector<TGroupInfo> configured = ConfiguredGroups();
    if (std::none_of(configured.begin(), configured.end(), [this](const TGroupInfo& group) {
            return m_user.CanPostNewsgroup(group.name);
        })) {
        Reply(nntp::kNeedAuthorisation);
        return;
    }
    TPostReception reception;
    Reply(nntp::kSendArticle);
    Flush();
    std::int64_t limit = mail::kDefaultMaximumMessageSize;
    mail::CheckSendLimits(runtime::ServerConfig(), "", limit);
    storage::TMailMessage message;
    std::int64_t received = 0;
    bool ended = false;
    bool tooLarge = false;
    std::string line;
    mail::TSMTPPiece piece;
    for (;;) {
        if (!m_reader.Next(mail::TSMTPReadMode::Data, piece)) {
            if (!FillInput())
                break;
            continue;
        }
        received += static_cast<std::int64_t>(piece.consumed);
        if (piece.startsLine) {
            if (piece.endsLine && storage::IsDotTerminator(piece.text)) {
                ended = true;
                break;
            }
            line.assign(storage::DotUnstuffLine(piece.text));
        } else {
            line += piece.text;
        }
        if (received > limit) {
            // Read on to the end of the article, keeping nothing.
            tooLarge = true;
            line.clear();
            continue;
        }
        if (piece.endsLine)
            message.AddLine(line);
    }
    if (!ended)
        return; // the connection is gone: nothing is stored, nobody hears an answer
    if (tooLarge) {
        runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                          "Article from " + m_peer + " refused: larger than " +
                              std::to_string(limit) + " bytes");
        Reply(nntp::kPostingFailed);
        return;
    }

    auto& header = message.GetHeaderLines();
    for (int i = 0; i < header.GetCount(); ++i) {
        // Overview lines and every newsreader's line reader stop at the mail standard's limit;
        // a stored article with a longer field would break each listing of its group.
        if (header.Get(i).size() > nntp::kMaxHeaderLine) {
            runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                              "Article from " + m_peer + " refused: a header line longer than " +
                                  std::to_string(nntp::kMaxHeaderLine) + " bytes");
            Reply(nntp::kPostingFailed);
            return;
        }
    }
    const std::string oldPath = storage::GetHeaderField("Path", &header);
    storage::SetHeaderField("Newsgroups", "Path", &header,
                            storage::JoinWithSeparator(m_user.m_Name, oldPath, '!'));
    platform::TStringList groups;
    nntp::SplitNewsgroups(storage::GetHeaderField("Newsgroups", &header), groups);
    // An article that names no group we know would be stored nowhere: refused as such, not
    // for want of a right to post to groups that do not exist.
    storage::TConfig* config = runtime::ServerConfig();
    bool anyKnown = false;
    for (int i = 0; i < groups.GetCount(); ++i) {
        if (config == nullptr || config->FindNewsgroup(groups.Get(i)) == nullptr)
            continue;
        anyKnown = true;
        if (!m_user.CanPostNewsgroup(groups.Get(i))) {
            Reply(nntp::kNeedAuthorisation);
            return;
        }
    }
    if (!anyKnown) {
        runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                          "Article from " + m_peer + " refused: no known newsgroup");
        Reply(nntp::kPostingFailed);
        return;
    }
    int placed = 0;
    const bool posted = StorePostedArticle(message, placed);
    if (posted && placed == 0)
        runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                          "Article from " + m_peer + " refused: its Message-ID is stored already");
    Reply(posted && placed > 0 ? nntp::kPosted : nntp::kPostingFailed);
}

namespace {

// Stores the posts handed over until no more are coming. Articles that other sessions are
// receiving now, or are likely to send next, join the batch when they come within about the
// time the last flush took (1 to 5 ms): waiting that long costs no more than the flush of their
// own they would otherwise wait for, and those already here are stored meanwhile. While an
// earlier batch's data is being flushed, the posts that come are stored until that flush ends,
// as this batch's own cannot begin sooner. Called and returning with g_postMutex held through
// lock, it returns only with no post left in the queue; adds the posts it stored to batch.
void StorePostBatch(std::unique_lock<std::mutex>& lock, std::vector<TPendingPostPtr>& batch) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::clamp(g_lastFlushTime, kLeastPostGathering, kMostPostGathering);
    for (;;) {
        if (!g_postQueue.empty()) {
            std::vector<TPendingPostPtr> posts;
            posts.swap(g_postQueue);
            lock.unlock();
            for (const TPendingPostPtr& post : posts) {
                try {
                    post->stored =
                        mail::RouteNewsArticle(*post->message, *post->groups, &post->placed);
                } catch (...) {
                    runtime::LogCurrentException("TNNTPServer.StorePostedArticle");
                }
            }
            lock.lock();
            batch.insert(batch.end(), posts.begin(), posts.end());
            continue;
        }
        if (g_batchesFlushingData > 0) {
            g_postHandedOver.wait(lock);
            continue;
        }
        if (g_postsBeingReceived + g_postsExpected == 0)
            break;
        if (g_postHandedOver.wait_until(lock, deadline) == std::cv_status::timeout) {
            ForgetAwaitedPosts();
            if (g_postQueue.empty())
                break;
        }
    }
}

// Stores the batch and flushes it: its data first, then, once the next batch may be stored and
// flushed meanwhile, its index entries. Called with g_postsBeingStored just taken and
// g_postMutex held through lock; returns with it released, the posts done.
void StoreAndFlushBatch(std::unique_lock<std::mutex>& lock) {
    std::vector<TPendingPostPtr> batch;
    bool flushed = true;
    std::chrono::steady_clock::duration flushTime{};
    {
        storage::TAFSSyncBatch flushes(storage::TAFSSyncBatch::TIndexWrites::AfterData);
        StorePostBatch(lock, batch);
        g_postsBeingStored = false;
        ++g_batchesFlushingData;
        lock.unlock();
        const auto flushStarted = std::chrono::steady_clock::now();
        try {
            flushes.FlushData();
        } catch (...) {
            runtime::LogCurrentException("TNNTPServer.StorePostedArticle flushing");
            flushed = false;
        }
        lock.lock();
        --g_batchesFlushingData;
        g_postHandedOver.notify_all();
        lock.unlock();
        try {
            if (flushed)
                flushes.Commit();
        } catch (...) {
            runtime::LogCurrentException("TNNTPServer.StorePostedArticle flushing");
            flushed = false;
        }
        flushTime = std::chrono::steady_clock::now() - flushStarted;
    }
    lock.lock();
    g_lastFlushTime = flushTime;
    for (const TPendingPostPtr& post : batch) {
        if (!flushed)
            post->stored = false;
        ExpectAnotherPost(*post->poster);
    }
    lock.unlock();
    for (const TPendingPostPtr& post : batch) {
        post->done.store(true, std::memory_order_release);
        post->done.notify_one();
    }
}

// Stores a post with those that other sessions hand over meanwhile: the session that finds no
// batch being stored stores all that wait and come, its own among them, and flushes them; the
// others wait for it. The entries reach the index files only after their data is flushed (the
// stores hold them back until then), so no other flush, of a batch or of another writer, can
// carry one of them ahead of its article; that lets the next batch be stored during the flush.
bool StoreWithOtherPosts(storage::TMailMessage& message, const platform::TStringList& groups,
                         int& placed) {
    auto post = std::make_shared<TPendingPost>();
    post->message = &message;
    post->groups = &groups;
    post->poster = &t_posting;
    std::unique_lock lock(g_postMutex);
    g_postQueue.push_back(post);
    EndReception(t_posting);
    if (g_postsBeingStored) {
        // The session storing now takes it: it empties the queue before it ends.
        lock.unlock();
    } else {
        g_postsBeingStored = true;
        StoreAndFlushBatch(lock);
    }
    while (!post->done.load(std::memory_order_acquire))
        post->done.wait(false, std::memory_order_acquire);
    placed = post->placed;
    return post->stored;
}

} // namespace

bool TNNTPServer::StorePostedArticle(storage::TMailMessage& message, int& placed) {
    auto& header = message.GetHeaderLines();
    message.SetSender(storage::ExtractAddress(storage::GetHeaderField("From", &header)));
    if (storage::Trim(storage::GetHeaderField("Message-ID", &header)).empty())
        storage::SetHeaderField(
            "From", "Message-ID", &header,
            FormatText("<%s@%s>", message.GetName().c_str(), LocalHost().c_str()));
    const std::string newsgroups = storage::GetHeaderField("Newsgroups", &header);
    platform::TStringList groups;
    nntp::SplitNewsgroups(newsgroups, groups);
    storage::SetHeaderField("From", "To", &header, newsgroups);
    if (storage::Trim(storage::GetHeaderField("Date", &header)).empty())
        storage::SetHeaderField("From", "Date", &header, storage::InternetDateNow());
    message.GetRecipients().Clear();
    for (int i = 0; i < groups.GetCount(); ++i)
        message.AddRecipient(groups.Get(i));
    const bool stored = StoreWithOtherPosts(message, groups, placed);
    if (placed == 0)
        return stored; // stored nowhere: no gateway hears of it either

    // The news-to-mail gateways of the local groups.
    platform::TCriticalSectionGuard router(mail::RouterLock());
    message.GetRecipients().Clear();
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return stored;
    for (int i = groups.GetCount() - 1; i >= 0; --i) {
        const auto group = config->FindNewsgroup(groups.Get(i));
        if (!group || !group->HasOption(storage::kNGLocalGroup))
            groups.Delete(i);
    }
    platform::TStringList recipients;
    config->GatewayNewsToMail(message, groups, recipients);
    if (recipients.GetCount() > 0) {
        for (int i = 0; i < recipients.GetCount(); ++i)
            message.AddRecipient(recipients.Get(i));
        mail::RouteMailMessage(message, 0);
    }
    return stored;
}

void TNNTPServer::DoIHave(const std::string&) {
    Reply(nntp::kNotWanted);
}

// ---- AUTHINFO, MODE, SLAVE, HELP, QUIT ------------------------------------------------------

void TNNTPServer::DoAuthInfo(const std::string& argument) {
    const auto [subcommand, rest] = FirstWord(argument);
    if (platform::SameText(subcommand, "USER")) {
        m_loginName = rest;
        Reply(nntp::kPasswordPlease);
        return;
    }
    if (!platform::SameText(subcommand, "PASS")) {
        Reply(nntp::kSyntaxError);
        return;
    }
    m_loggedLine = nntp::kMaskedPass;
    // An address that guessed too often is refused without a look at the password, in the words
    // of a wrong one: the guesser learns nothing more.
    const bool mayTry = runtime::LoginGuard().MayTry(m_peer);
    bool succeeded = false;
    storage::TConfig* config = runtime::ServerConfig();
    if (mayTry && config != nullptr && !m_loginName.empty()) {
        // FindUser gives the guest for an unknown name: only a user of that very name counts.
        if (const auto user = config->FindUser(m_loginName)) {
            storage::TConfigUser copy = config->CopyUser(*user);
            if (platform::SameText(copy.m_Name, m_loginName) && copy.CheckPassword(rest)) {
                m_user = std::move(copy);
                succeeded = true;
            }
        }
    }
    if (succeeded) {
        m_loggedIn = true;
        Reply(nntp::kAuthenticated);
        return;
    }
    if (!mayTry) {
        runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                          "Login as \"" + m_loginName + "\" from " + m_peer +
                              " refused unchecked: too many failed logins from this address");
    } else {
        runtime::LogEvent(lcNNTPServers | lcErrors, m_channel,
                          "Failed login as \"" + m_loginName + "\" from " + m_peer);
        if (runtime::LoginGuard().Failed(m_peer))
            runtime::LogEvent(lcNNTPServers | lcErrors | runtime::lcAlerts, m_channel,
                              "Too many failed logins from " + m_peer +
                                  ": its logins are refused for the next 10 minutes");
    }
    runtime::PauseAfterFailedLogin(*this, LoginFailureDelay());
    Reply(nntp::kAuthenticationRejected);
}

void TNNTPServer::DoMode(const std::string&) {
    Reply(nntp::kModeOkay);
}

void TNNTPServer::DoSlave(const std::string&) {
    Reply(nntp::kSlave);
}

void TNNTPServer::DoHelp(const std::string&) {
    Reply(nntp::kHelpFollows);
    ReplyLine("");
    ReplyLine("The following commands are supported :-");
    ReplyLine("");
    for (const char* line : nntp::kHelpLines)
        ReplyLine(line);
    ReplyLine("");
    EndReply();
}

void TNNTPServer::DoQuit(const std::string&) {
    Reply("205 " + LocalHost() + nntp::kQuitTail);
    m_quitRequested = true;
}

} // namespace vorlix::newsweb
