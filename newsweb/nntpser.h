// nntpser.h - TNNTPServer, the session of one newsreader: the reading commands of NNTP and the
// common extensions (GROUP, ARTICLE, HEAD, BODY, STAT, LAST, NEXT, LIST, LISTGROUP, NEWGROUPS,
// NEWNEWS, XOVER, XHDR, XPAT, AUTHINFO, MODE, HELP, QUIT) over the newsgroups of the
// configuration, each kept in its volume store "news\groups\<name>\", and POST, which stores
// an article through local delivery's news road (mail::RouteNewsArticle) and sends it on to the
// groups' news-to-mail gateways.
//
// What a newsreader can rely on:
//   - every stored line goes out whole (never cut or split), with one "." put in front of a line
//     that begins with "."; a posted line loses the one "." its sender put there, and only a
//     complete line "." ends an article: a POST whose connection is lost first stores nothing;
//   - what the session user may read and post is decided by the user's newsgroup masks: a group
//     it may not read is neither listed, selected, searched by identifier nor named in NEWNEWS,
//     and POST stores nothing unless the user may post to every group the article names;
//   - with the service's user-authentication flag on, nothing but AUTHINFO, MODE, HELP and QUIT
//     is served until a login succeeded;
//   - a login needs a configured user with a non-empty password; the password never reaches
//     the log ("AUTHINFO PASS *****"), a failed login is logged with the name and the client's
//     address, counted by the server's guard against password guessing (runtime/loginguard.h)
//     and answered after a pause; an address the guard holds back is refused without a check,
//     in the words of a wrong password.
// Fetches of articles (opening and reading an entry) and the storing of a posted article take
// the news lock (mail::NewsLock), so they never overlap each other or the console's news work;
// an article is copied out of its entry under the lock and sent after it, so a slow reader
// holds nothing. The listing commands read the stores under the stores' own locks.
//
// Each exchange is logged on the session's channel with class NNTP servers as
// "<line>  -->  <status line>". The session reads the configuration (runtime::ServerConfig)
// and the message database (storage::MessageDatabase); both must be set before it starts.
// This header does not include Qt.
#pragma once

#include "mail/smtpinput.h"
#include "platform/stream.h"
#include "runtime/listener.h"
#include "storage/afs.h"
#include "storage/configuser.h"
#include "storage/datetime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfigNewsgroup;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::newsweb {

// ---- the protocol's texts ----------------------------------------------------------------------

namespace nntp {
// Greeting: "200 " + local host + kGreetingReady + "Vorlix!" + " " + version + kGreetingTail.
inline constexpr const char* kGreetingReady = " ready for action (";
inline constexpr const char* kGreetingTail = "/NNTP)";
inline constexpr const char* kUnrecognised = "500 command unrecognised or unsupported";
inline constexpr const char* kSyntaxError = "501 command syntax error";
inline constexpr const char* kLineTooLong = "501 line too long";
// The longest header line a post may have (the mail standard's line limit).
inline constexpr std::size_t kMaxHeaderLine = 998;
inline constexpr const char* kGroupSelected = "211 %d %d %d %s group selected";
inline constexpr const char* kNoSuchGroup = "411 no such group";
inline constexpr const char* kNoSuchNewsgroup = "411 no such newsgroup";
inline constexpr const char* kNoGroupHasBeenSelected = "412 no newsgroup has been selected";
inline constexpr const char* kNoGroupSelected = "412 no newsgroup selected";
inline constexpr const char* kNoCurrentArticleSelected = "420 no current article has been selected";
inline constexpr const char* kNoCurrentArticle = "420 no current article";
inline constexpr const char* kNoCurrentArticleHeader = "420 No current article";
inline constexpr const char* kNoNextArticle = "421 no next article";
inline constexpr const char* kNoPreviousArticle = "422 no previous article";
inline constexpr const char* kNoSuchNumber = "423 no such article number in this group";
inline constexpr const char* kNoSuchArticle = "430 no such article";
inline constexpr const char* kNoSuchArticleHeader = "430 No such article";
inline constexpr const char* kNeedAuthentication = "480 need authentication";
inline constexpr const char* kNeedAuthorisation = "480 need authorisation";
inline constexpr const char* kRetrievedById = "%d 0 %s article retrieved";
inline constexpr const char* kRetrieved = "%d %d %s retrieved";
inline constexpr const char* kOverviewFormat = "215 overview format follows";
inline constexpr const char* kGroupList = "215 list of groups follow";
inline constexpr const char* kArticleList = "211 list of articles follow";
inline constexpr const char* kNewGroups = "231 list of new groups follow";
inline constexpr const char* kNewArticles = "230 list of new articles follow";
inline constexpr const char* kSendArticle = "340 send article";
inline constexpr const char* kPosted = "240 article posted ok";
inline constexpr const char* kPostingFailed = "441 posting failed";
inline constexpr const char* kNotWanted = "435 article not wanted - do not send it";
inline constexpr const char* kSlave = "202 okay, but you still don't get any special privileges";
inline constexpr const char* kModeOkay = "200 okay";
inline constexpr const char* kOverviewFollows = "224 Overview information follows";
inline constexpr const char* kHeaderSummary = "221 Header summary follows";
inline constexpr const char* kPasswordPlease = "381 password please";
inline constexpr const char* kAuthenticated = "281 authenticated";
inline constexpr const char* kAuthenticationRejected = "482 authentication rejected";
inline constexpr const char* kQuitTail = " is outta here"; // "205 " + host + this
inline constexpr const char* kHelpFollows = "100 help text follows";
// The password line as the log shows it.
inline constexpr const char* kMaskedPass = "AUTHINFO PASS *****";

// The lines of LIST OVERVIEW.FMT, and of HELP between its introduction and its end.
extern const char* const kOverviewFields[8];
extern const char* const kHelpLines[28];

// The connection list's row of a session.
inline constexpr int kSessionState = 38;
inline constexpr const char* kSessionStatus = "NNTP Service|Newsreader active";
// A newsreader waits long between commands.
inline constexpr int kIdleTimeout = 3600; // seconds
inline constexpr std::chrono::milliseconds kLoginFailureDelay{2000};

// "yymmdd" (yy below 50 is 20yy; a month outside 1..12 and a day below 1 are moved to the
// nearest, a day of 32 or more counts as 28; a piece that is no number counts as 0) or
// "yyyymmdd"; a shorter text is 1 January 1980. False when the calendar lacks the day
// (31 February).
bool ParseNNTPDate(std::string_view text, storage::TDateTime& date);
// "hhmmss" (a piece that is no number counts as 0); a shorter text is 00:00:00. False for a
// time the clock lacks (hour 25).
bool ParseNNTPTime(std::string_view text, storage::TDateTime& time);
// The moment of a NEWGROUPS or NEWNEWS date and time in local time: with "GMT" anywhere in
// the argument (letter case ignored), the time is universal and moved by the local offset.
bool ParseNNTPMoment(std::string_view date, std::string_view time, std::string_view argument,
                     storage::TDateTime& moment);

// An article range: "n", "n-m", "n-" (to high), "-m" (from low); with an empty text both ends
// are current. The ends are clamped to low..high (so first > last means nothing).
void ParseArticleRange(std::string_view text, std::int32_t low, std::int32_t high,
                       std::int32_t current, std::int32_t& first, std::int32_t& last);
// The newsgroup names of a Newsgroups value, split at blanks, "," and ";".
void SplitNewsgroups(std::string_view value, platform::TStrings& groups);
// The command word (upper-cased) and the argument (everything after the first blank, trimmed).
void SplitCommandLine(std::string_view line, std::string& verb, std::string& argument);
} // namespace nntp

// ---- the program-wide count -------------------------------------------------------------------

// The NNTP sessions running now; the news expiry runs only while it is 0. Any thread.
std::int32_t ActiveNewsreaderCount();

// ---- logins ------------------------------------------------------------------------------------

// The pause before a failed login is answered (zero restores kLoginFailureDelay).
void SetNNTPLoginDelayForTest(std::chrono::milliseconds delay);

// ---- the session --------------------------------------------------------------------------------

class TNNTPServer : public runtime::TServiceSession {
public:
    // The accepted socket and the listener's private copy (copied here).
    TNNTPServer(platform::TSocket socket, const storage::TServiceConfig& config);
    ~TNNTPServer() override;

protected:
    void Execute() override;

private:
    struct TCommandEntry;
    static const TCommandEntry kCommands[];
    // What a fetch keeps of the article.
    enum class TLoad { Header, HeaderText, WholeText };

    // ---- reading and answering ----
    bool FillInput();
    // The next command line; false when the connection ended first. A line longer than the
    // reader's limit comes empty, with tooLong set.
    bool ReadCommandLine(std::string& line, bool& tooLong);
    // The status line of a reply (kept for the log), queued for sending.
    void Reply(std::string_view text);
    // A line of a multi-line reply, dot-stuffed, queued.
    void ReplyLine(std::string_view text);
    // The "." that ends a multi-line reply, queued.
    void EndReply();
    // Sends what is queued (also once the queue grows large).
    bool Flush();
    void Dispatch(const std::string& line);
    void LogExchange();

    // ---- groups, stores and articles ----
    std::shared_ptr<storage::TConfigNewsgroup> FindReadableGroup(const std::string& name) const;
    storage::TAFSStoreGuard OpenGroupStore(const std::string& name) const;
    // Selects the group as GROUP does (store, counts); false when its store cannot be opened.
    bool SelectGroup(const std::shared_ptr<storage::TConfigNewsgroup>& group);
    bool FetchByNumber(TLoad load);
    bool FetchById(const std::string& identifier, TLoad load);
    // Under the news lock: reads the open entry as the load says into Message and the copy.
    void LoadArticle(storage::TAFSFile& file, TLoad load);
    // Sends the status line and the part of the article copied by the last fetch.
    void SendArticle(const std::string& status, int code);
    // "name high low y" of a group's store ("name 0 1 y" when empty).
    std::string GroupListLine(const std::string& name) const;
    // ARTICLE, BODY, HEAD, STAT.
    void Retrieve(const std::string& argument, int code);
    // LAST and NEXT once the number moved.
    void StatCurrent();
    // XHDR (pattern null) and XPAT.
    void HeaderSummary(const std::string& argument, bool withPattern);
    // Stores a post and hands it to the gateways; placed counts the copies written (0: stored
    // nowhere, its Message-ID being there already).
    bool StorePostedArticle(storage::TMailMessage& message, int& placed);
    bool MayServeWithoutLogin(const TCommandEntry& command) const;

    // ---- the commands ----
    void DoArticle(const std::string& argument);
    void DoBody(const std::string& argument);
    void DoHead(const std::string& argument);
    void DoStat(const std::string& argument);
    void DoGroup(const std::string& argument);
    void DoLast(const std::string& argument);
    void DoNext(const std::string& argument);
    void DoList(const std::string& argument);
    void DoListGroup(const std::string& argument);
    void DoNewGroups(const std::string& argument);
    void DoNewNews(const std::string& argument);
    void DoPost(const std::string& argument);
    void DoIHave(const std::string& argument);
    void DoQuit(const std::string& argument);
    void DoSlave(const std::string& argument);
    void DoMode(const std::string& argument);
    void DoXOver(const std::string& argument);
    void DoXHdr(const std::string& argument);
    void DoXPat(const std::string& argument);
    void DoAuthInfo(const std::string& argument);
    void DoHelp(const std::string& argument);

    // The session state.
    std::unique_ptr<storage::TMailMessage> m_message; // header of the article fetched last
    std::string m_currentMessageId;
    std::int32_t m_currentNumber = -1;
    std::int32_t m_requestedNumber = 0;
    std::int32_t m_groupCount = 0;
    std::int32_t m_groupLow = 0;
    std::int32_t m_groupHigh = 0;
    std::shared_ptr<storage::TConfigNewsgroup> m_selectedGroup;
    storage::TAFSStoreGuard m_groupStore;
    std::string m_selectedGroupName;
    std::string m_searchGroupName;
    storage::TAFSStoreGuard m_searchStore; // the group where the last search by Message-ID ended
    bool m_quitRequested = false;
    bool m_fetchSucceeded = false;
    std::string m_loginName;
    bool m_loggedIn = false;
    storage::TConfigUser m_user;
    bool m_userAuthentication = false;
    std::string m_peer;
    std::uint32_t m_channel = 0;

    // What the last fetch copied: the entry's bytes (all of them, or up to the header's end)
    // and where the message starts after the envelope.
    platform::TMemoryStream m_article;
    std::int64_t m_articleStart = 0;

    mail::TSMTPLineReader m_reader;
    std::string m_loggedLine; // the line as the log shows it
    std::string m_lastReply;
    std::string m_out;        // queued reply bytes
    std::string m_readBuffer; // the article writer's buffer
    bool m_activeCounted = false;
};

} // namespace vorlix::newsweb
