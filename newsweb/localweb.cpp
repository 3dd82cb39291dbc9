// localweb.cpp - the local web server.
#include "newsweb/localweb.h"

#include "newsweb/html.h"
#include "newsweb/httpser.h"
#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/services.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vorlix::newsweb {
namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kCRLF = "\r\n";
// A file up to this size goes out with its head in one send; a larger one in blocks of it.
constexpr std::size_t kFileBlock = 64 * 1024;

// ServeFile and ServeDirectory send this when an exception stops them. It carries neither the path
// nor the error text; those go to the log with LogException.
constexpr std::string_view kUnableToRetrievePage =
    "<HTML><BODY><H1>500 Unable to retrieve file</H1><P>";
constexpr std::string_view kScriptsNotAllowedPage =
    "<HTML><BODY><H1>500 Scripts Not Allowed</H1><P>Scripts are not permitted in these "
    "homepages.</BODY></HTML>";
constexpr std::string_view kInternalErrorPage =
    "<HTML><BODY><H1>500 Internal Error</H1><P></BODY></HTML>";
constexpr std::string_view kUnauthorisedPage =
    "<HTML><HEAD><TITLE>Unauthorised</TITLE></HEAD><BODY><H1>Unauthorised</H1><P>This server "
    "requires authentication in order to upload web pages</BODY></HTML>";
constexpr std::string_view kLengthRequiredPage =
    "<HTML><HEAD><TITLE>Length Required</TITLE></HEAD><BODY><H1>Length Required</H1><P>An "
    "upload must announce its length</BODY></HTML>";

// The URL is the client's own text and lands inside HTML, so it has to pass through HTMLEscape
// before it is joined to the page.
std::string InvalidRequestPage(std::string_view url) {
    return "<HTML><HEAD><TITLE>Invalid Request</TITLE></HEAD><BODY><H1>Invalid Request</H1><P>"
           "Unable to upload the file<BR><EM>" +
           HTMLEscape(url) + "</EM></BODY></HTML>";
}

// Content types beyond the built-in five, in place of the host's file associations.
struct TContentType {
    // Written in lower case with its leading dot, because ContentTypeOf lower-cases the extension
    // it looks for and then compares for equality. An entry with a capital letter would not be
    // found.
    std::string_view extension;
    std::string_view type;
};
constexpr std::array kContentTypes{
    // the built-in ones, first
    TContentType{".txt", "text/plain"},
    TContentType{".text", "text/plain"},
    TContentType{".html", "text/html"},
    TContentType{".htm", "text/html"},
    TContentType{".gif", "image/gif"},
    TContentType{".jpg", "image/jpeg"},
    TContentType{".jpeg", "image/jpeg"},
    // common further types
    TContentType{".css", "text/css"},
    TContentType{".js", "text/javascript"},
    TContentType{".mjs", "text/javascript"},
    TContentType{".json", "application/json"},
    TContentType{".xml", "text/xml"},
    TContentType{".csv", "text/csv"},
    TContentType{".rtf", "application/rtf"},
    TContentType{".png", "image/png"},
    TContentType{".ico", "image/x-icon"},
    TContentType{".bmp", "image/bmp"},
    TContentType{".svg", "image/svg+xml"},
    TContentType{".webp", "image/webp"},
    TContentType{".tif", "image/tiff"},
    TContentType{".tiff", "image/tiff"},
    TContentType{".pdf", "application/pdf"},
    TContentType{".ps", "application/postscript"},
    TContentType{".zip", "application/zip"},
    TContentType{".gz", "application/gzip"},
    TContentType{".tgz", "application/gzip"},
    TContentType{".tar", "application/x-tar"},
    TContentType{".doc", "application/msword"},
    TContentType{".xls", "application/vnd.ms-excel"},
    TContentType{".ppt", "application/vnd.ms-powerpoint"},
    TContentType{".wav", "audio/wav"},
    TContentType{".mp3", "audio/mpeg"},
    TContentType{".mid", "audio/midi"},
    TContentType{".mpg", "video/mpeg"},
    TContentType{".mpeg", "video/mpeg"},
    TContentType{".mp4", "video/mp4"},
    TContentType{".avi", "video/x-msvideo"},
    TContentType{".mov", "video/quicktime"},
    TContentType{".wasm", "application/wasm"},
};

// "c:", "c|" and "c:name": a drive, which names nothing here.
bool IsDriveForm(std::string_view segment) {
    // The second character decides, so a one-letter name such as "c" passes while "c:" and "c|x"
    // do not. The cast keeps isalpha defined for bytes above 127.
    return segment.size() >= 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
           (segment[1] == ':' || segment[1] == '|');
}

// The normal form of a host path ("." and empty segments gone); a final "/" is kept.
std::string NormalPath(const std::string& path) {
    // The work is done on the text alone and nothing is looked up on disk, so it also serves for a
    // file that an upload has yet to create.
    return std::filesystem::path(path).lexically_normal().string();
}

// Whether path lies in folder (both normal), or is it.
bool IsInside(std::string_view path, std::string folder) {
    // Trailing slashes go so that the comparison below can rest on the folder's length; a lone "/"
    // stays as it is.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (!path.starts_with(folder)) {
        return false;
    }
    // A shared prefix is not enough: for the folder "/www/bob", the path "/www/bobby/a" starts
    // with it, but the character at index 8 is "b" and not "/", so it lies outside. "/www/bob/a"
    // and "/www/bob" itself are inside.
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// The document root of the service as a host folder; empty when none is set.
std::string DocumentRootOf(const storage::THTTPServiceConfig& service,
                           std::string_view programFolder) {
    // A relative server root lies below the program folder, an absolute one stands as written.
    return LocalFolder(service.m_ServerRoot, programFolder);
}

// The home folder of a user as a host folder (normal form); empty when it has none.
std::string HomeFolderOf(const storage::TConfigUser& user, std::string_view documentRoot) {
    // A relative home folder needs a document root to lie under. Without one LocalFolder returns
    // an empty text, and the user counts as having no home folder.
    const std::string folder = LocalFolder(storage::Trim(user.m_Homepages), documentRoot);
    return folder.empty() ? folder : NormalPath(folder);
}

// The last dot counts only when it comes after the last slash: "/a/Page.HTML" gives ".html", while
// "/v1.2/readme" gives an empty text because its dot belongs to a folder.
std::string LowerExtension(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    const std::size_t dot = file.rfind('.');
    if (dot == npos || (slash != npos && dot < slash)) {
        return {};
    }
    return platform::LowerCaseAscii(file.substr(dot));
}

// The extension alone makes a file a script page. ServeGet uses this to choose between running and
// sending a file, and ServePut to ask for the stricter upload right, so both must keep using the
// same test.
bool IsScriptPage(std::string_view file) {
    const std::string extension = LowerExtension(file);
    return extension == ".vqs" || extension == ".tpl";
}

std::string NowDate() {
    return FormatHTTPDateUTC(storage::NowUTC());
}

// Lines of a file's text: each ends at LF, a CR before it dropped.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

// ---- where a path leads ------------------------------------------------------------------

std::string LocalFolder(std::string_view folder, std::string_view base) {
    // Turns a folder from the configuration into a host path. An absolute folder ignores base and
    // a relative one is joined to it. An empty text, a drive form, a text with ":/" in it, or a
    // relative folder without a base gives an empty result, which callers must take as "no
    // folder". The result is not normalised here.
    std::string host(storage::Trim(folder));
    std::replace(host.begin(), host.end(), '\\', '/');
    if (host.empty() || IsDriveForm(host) || host.find(":/") != npos) {
        return {};
    }
    if (host.front() == '/') {
        return host;
    }
    return base.empty() ? std::string() : platform::JoinPath(base, host);
}

// Maps a request path in steps: cut the query, refuse bad segments, let the first segment choose a
// base folder, let the aliases replace it, then join the remainder and check that it stays inside.
// Each refusal returns an empty File, which ServeGet and ServePut answer with the not-found reply.
// HomeUser may be set even when File is empty.
TMappedPath MapPath(std::string_view path, const storage::THTTPServiceConfig& service,
                    const storage::TConfig* config, std::string_view programFolder) {
    TMappedPath result;
    std::string p(path);
    // Only what comes before a "?" (one that came encoded included) names the file.
    if (const std::size_t query = p.find('?'); query != npos) {
        p.erase(query);
    }
    // A NUL would cut the name short of its real extension.
    if (p.find('\0') != npos) {
        return result;
    }
    // This must come before the segment check, so that "a\..\b" is split into the same segments as
    // "a/../b".
    std::replace(p.begin(), p.end(), '\\', '/');
    // Whole segments are compared, so "notes..txt" is accepted and ".." is refused. The loop also
    // visits the empty segment after a final slash; then start becomes size + 1 and ends it.
    for (std::size_t start = 0; start <= p.size();) {
        std::size_t end = p.find('/', start);
        if (end == npos) {
            end = p.size();
        }
        const std::string_view segment = std::string_view(p).substr(start, end - start);
        if (segment == ".." || IsDriveForm(segment)) {
            return result;
        }
        start = end + 1;
    }
    if (!p.empty() && p.front() == '/') {
        p.erase(0, 1);
    }
    // For "/~anna/pics/a.gif" first is "~anna" and rest is "/pics/a.gif", with its slash kept. For
    // "/index.html" there is no slash left, so first holds the whole name and rest is empty.
    const std::size_t cut = p.find('/');
    std::string first = p.substr(0, cut);
    const std::string rest = cut == npos ? std::string() : p.substr(cut);

    const std::string documentRoot = DocumentRootOf(service, programFolder);
    std::string base;            // the folder the first segment chose
    bool named = false;          // first names that folder itself
    std::string subject = first; // what the aliases are tested against
    if (platform::SameText(first, "sys")) {
        base = platform::JoinPath(programFolder, "websys");
        // The aliases below are tested against the full path of the system folder, not against the
        // word "sys".
        subject = base;
        first.clear();
        named = true;
    } else if (first.starts_with('~')) {
        std::shared_ptr<const storage::TConfigUser> user;
        if (config != nullptr) {
            const std::shared_ptr<storage::TConfigUser> found = config->FindUser(first.substr(1));
            // The user is copied inside WithObjects, so the request works on its own copy and does
            // not read the shared object after the call returns.
            user = config->WithObjects([&](const storage::TConfigObjects&) {
                return found ? std::make_shared<const storage::TConfigUser>(*found) : nullptr;
            });
        }
        // An unknown name, or a missing configuration, stands for a freshly made guest. The rights
        // checked later for HomeUser are then the guest's.
        if (!user) {
            user =
                std::make_shared<const storage::TConfigUser>(storage::TConfigUser::CreateGuest());
        }
        result.HomeUser = user;
        first.clear();
        subject = storage::Trim(user->m_Homepages);
        // A user without a home folder leaves named false and first empty, so unless an alias
        // matches, the remainder is looked for directly below the document root.
        if (!subject.empty()) {
            // An absolute home folder stands alone; a relative one lies below the document
            // root. Either way the file stays inside it.
            base = LocalFolder(storage::Trim(user->m_Homepages), documentRoot);
            if (base.empty()) {
                return result;
            }
            named = true;
        }
    }
    // Every alias is tested against what the first segment has become by now (a segment, the
    // system folder, a home folder); the last matching line wins.
    for (const std::string& line : service.m_Aliases) {
        const std::size_t equals = line.find('=');
        if (equals == npos) {
            continue;
        }
        const std::string pattern = storage::Trim(line.substr(0, equals));
        if (!pattern.empty() && storage::MatchWildcard(subject, pattern)) {
            // An alias whose target gives no usable folder refuses the request at once, even if a
            // later line would have matched. The subject itself does not change from line to line,
            // so aliases do not chain.
            base = LocalFolder(line.substr(equals + 1), documentRoot);
            if (base.empty()) {
                return result;
            }
            // The matched segment is replaced by the alias folder and not looked for inside it:
            // with "docs=/srv/manual", the path "/docs/a.html" leads to "a.html" in "/srv/manual".
            first.clear();
            named = true;
        }
    }
    if (!named) {
        if (documentRoot.empty()) {
            return result;
        }
        base = documentRoot;
    }
    // IsInside compares plain text, so the base must be normalised the same way as the file before
    // the two are compared.
    const std::string normalBase = NormalPath(base);
    std::string file = NormalPath(platform::JoinPath(normalBase, first + rest));
    if (!IsInside(file, normalBase)) {
        return result;
    }
    result.File = std::move(file);
    result.Base = normalBase;
    return result;
}

// An extension that is not in the table, an empty one included, is sent as plain bytes.
std::string ContentTypeOf(std::string_view extension) {
    const std::string lower = platform::LowerCaseAscii(extension);
    for (const TContentType& entry : kContentTypes) {
        if (entry.extension == lower) {
            return std::string(entry.type);
        }
    }
    return "application/octet-stream";
}

// ---- the server --------------------------------------------------------------------------

TLocalWebServer::TLocalWebServer(THTTPServer& session, THTTPRequest& request)
    : m_session(session), m_request(request),
      m_documentRoot(DocumentRootOf(session.ServiceConfig(), runtime::ProgramFolder())) {}

// The mapped home user is also stored in the request, where ServeScriptPage reads it. Map
// therefore has to run before a script page is served.
TMappedPath TLocalWebServer::Map() {
    TMappedPath mapped = MapPath(m_request.Path, m_session.ServiceConfig(), runtime::ServerConfig(),
                                 runtime::ProgramFolder());
    m_request.HomeUser = mapped.HomeUser;
    return mapped;
}

// Expects the header lines without the empty line that ends the head, and adds that line itself. A
// body of up to 64 KB travels in the same send as the head. A larger one follows in a second send,
// and only if the first went out.
bool TLocalWebServer::Send(std::string head, std::string_view body) {
    head += kCRLF;
    if (body.size() <= kFileBlock) {
        head += body;
        return m_session.SendData(head);
    }
    return m_session.SendData(head) && m_session.SendData(body);
}

// The text in extraHead is pasted between the header lines, so it must be empty or consist of
// whole lines that each end in CR LF.
void TLocalWebServer::SendError(std::string_view status, std::string_view extraHead,
                                std::string_view body) {
    std::string head = "HTTP/1.0 " + std::string(status) + "\r\n";
    head += "Date: " + NowDate() + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += extraHead;
    head += "Pragma: no-cache\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: text/html\r\n";
    Send(std::move(head), body);
}

void TLocalWebServer::ServeGet() {
    const TMappedPath mapped = Map();
    if (mapped.File.empty()) {
        m_session.SendNotFound(m_request.Path);
        return;
    }
    std::string file = mapped.File;
    // Relative links in a folder's page resolve below the folder only when its URL ends in a
    // slash, so the client is sent there first. Path was decoded on reading and has to be encoded
    // again for the header line.
    if (!m_request.Path.ends_with('/') && platform::FolderExists(file)) {
        m_session.SendRedirect(URLEncodePath(m_request.Path) + "/");
        return;
    }
    if (!platform::FileExists(file)) {
        // The file name changes only when an index exists, and "index.html" wins over "index.htm".
        // If neither is there, a folder still counts as a folder below and gets a listing, while a
        // missing name falls through to the not-found reply.
        for (const char* index : {"index.html", "index.htm"}) {
            if (platform::FileExists(platform::JoinPath(file, index))) {
                file = platform::JoinPath(file, index);
                break;
            }
        }
    }
    if (platform::FolderExists(file)) {
        ServeDirectory(file);
    } else if (!platform::FileExists(file)) {
        m_session.SendNotFound(m_request.Path);
    } else if (IsScriptPage(file)) {
        ServeScriptPage(file);
    } else {
        ServeFile(file);
    }
}

void TLocalWebServer::ServeFile(const std::string& file) {
    std::string head;
    std::string block;
    std::int64_t size = 0;
    platform::TFileHandle handle;
    try {
        // The file is opened first and then measured through its handle, so size, time and content
        // belong to the same open file even if the name is replaced meanwhile.
        handle = platform::OpenFile(file, platform::fmOpenRead | platform::fmShareDenyNone);
        struct stat info {};
        if (::fstat(handle.Fd(), &info) != 0) {
            throw std::system_error(errno, std::generic_category(), "fstat " + file);
        }
        size = info.st_size;
        // HTTP dates have whole seconds: a file changed within the second of an earlier reply's
        // date still counts as not modified since, as that reply showed it.
        const auto modified = std::chrono::floor<std::chrono::seconds>(
            std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec)));
        const storage::TDateTime fileTime = storage::TimePointToDateTime(modified);
        const std::string date = FormatHTTPDateUTC(fileTime);
        const std::string since =
            storage::Trim(storage::GetHeaderField("If-Modified-Since", &m_request.Headers));
        // Compared in whole seconds: the two day fractions may differ in their last bits.
        const auto seconds = [](storage::TDateTime t) { return std::llround(t * 86400.0); };
        // Times are day counts, so half a day becomes 0.5 * 86400 = 43200 seconds. A copy at least
        // as new as the file gets a reply without a body, and the content is not read at all.
        if (!since.empty() && seconds(ParseHTTPDate(since)) >= seconds(fileTime)) {
            Send("HTTP/1.1 " + std::string(kStatusNotModified) + "\r\nDate: " + date + "\r\n", {});
            return;
        }
        head = "HTTP/1.0 200 OK\r\n";
        head += "Date: " + date + "\r\n";
        head += "Last-Modified: " + date + "\r\n";
        head += "MIME-Version: 1.0\r\n";
        head += "Content-Length: " + std::to_string(size) + "\r\n";
        head += "Content-Type: " + ContentTypeOf(LowerExtension(file)) + "\r\n";
        head += kCRLF;
        // The first block is read before any of the 200 reply goes out, so a failure up to here
        // can still be answered with an error page. A file of 150000 bytes has 65536 read here; an
        // empty file gives an empty block and is sent as its head alone.
        block.resize(static_cast<std::size_t>(std::min<std::int64_t>(size, kFileBlock)));
        const std::size_t got =
            platform::ReadAllAt(handle.Fd(), block.data(), block.size(), 0, file);
        // The head already promises the size taken by fstat. A file that shrank since then could
        // not keep that promise, so it becomes an error while nothing has been sent.
        if (got != block.size()) {
            throw std::runtime_error("The file " + file + " is shorter than its size");
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (ServeFile " + m_request.Path + ")");
        SendError(kStatusUnableToRetrieve, {}, kUnableToRetrievePage);
        return;
    }
    // The head, with the file's first block when it is all there is.
    if (static_cast<std::int64_t>(block.size()) == size) {
        m_session.SendData(head + block);
        return;
    }
    if (!m_session.SendData(head) || !m_session.SendData(block)) {
        return;
    }
    // Once the head is out, a failure can only end the connection short of Content-Length.
    try {
        // For 150000 bytes the offset runs 65536, 131072, 150000, the last block being 18928
        // bytes. It advances by what was really read, so a short read continues at the right
        // place.
        for (std::int64_t offset = static_cast<std::int64_t>(block.size()); offset < size;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kFileBlock));
            block.resize(want);
            const std::size_t got =
                platform::ReadAllAt(handle.Fd(), block.data(), want, offset, file);
            if (got == 0 || !m_session.SendData(std::string_view(block.data(), got))) {
                break;
            }
            offset += static_cast<std::int64_t>(got);
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (ServeFile " + m_request.Path + ")");
    }
}

void TLocalWebServer::ServeDirectory(const std::string& folder) {
    std::string page;
    try {
        // The listing is complete before anything is sent, so an exception while building it can
        // still be answered with an error page.
        page = DirectoryListing(m_request.Path, folder);
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (ServeDirectory " + m_request.Path + ")");
        SendError(kStatusUnableToRetrieve, {}, kUnableToRetrievePage);
        return;
    }
    m_session.SendHTML(page);
}

std::shared_ptr<const storage::TConfigUser>
TLocalWebServer::HomeOwnerOf(const std::string& file, std::string& homeFolder) const {
    const storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return nullptr;
    }
    return config->WithObjects(
        [&](const storage::TConfigObjects& objects) -> std::shared_ptr<const storage::TConfigUser> {
            const storage::TConfigUser* owner = nullptr;
            const auto consider = [&](const storage::TConfigUser* user) {
                if (user == nullptr) {
                    return;
                }
                const std::string folder = HomeFolderOf(*user, m_documentRoot);
                // The longest folder wins: with homes "/www/u" and "/www/u/bob", the file
                // "/www/u/bob/x.tpl" belongs to the second. On equal folders the first user
                // considered stays, so the guest, considered last, loses a tie.
                if (!folder.empty() && IsInside(file, folder) &&
                    (owner == nullptr || folder.size() > homeFolder.size())) {
                    owner = user;
                    homeFolder = folder;
                }
            };
            for (const auto& user : objects.m_Users) {
                consider(user.get());
            }
            consider(objects.m_GuestUser.get());
            return owner ? std::make_shared<const storage::TConfigUser>(*owner) : nullptr;
        });
}

void TLocalWebServer::ServeScriptPage(const std::string& file) {
    std::string homeFolder;
    const std::shared_ptr<const storage::TConfigUser> owner = HomeOwnerOf(file, homeFolder);
    const auto allowed = [](const std::shared_ptr<const storage::TConfigUser>& user) {
        return !user || user->HasPrivilege(storage::kPrivScriptsInHomepages);
    };
    // Two users can matter: the one named by "~name" in the URL and the one whose folder holds the
    // file. Each needs the privilege, and a missing one sets no bar, as for a page outside the
    // home folders.
    if (!allowed(m_request.HomeUser) || !allowed(owner)) {
        SendError(kStatusScriptsNotAllowed, {}, kScriptsNotAllowedPage);
        return;
    }
    // On false the session has already sent its 413 reply, and a second reply must not follow.
    if (!m_session.ParseFields(m_request)) {
        return;
    }
    std::string reply;
    try {
        // The request is handed to the script in the shape of a message: its headers, an empty
        // line, then the form lines as the body.
        storage::TMailMessage trigger;
        for (int i = 0; i < m_request.Headers.Count(); ++i) {
            trigger.AddLine(m_request.Headers.Get(i));
        }
        trigger.AddLine("");
        for (int i = 0; i < m_request.FormLines.Count(); ++i) {
            trigger.AddLine(m_request.FormLines.Get(i));
        }

        // The reply starts as a message with default headers that the script run can work on. The
        // zero length is a placeholder, replaced once the body is final.
        storage::TMailMessage page;
        page.AddLine("Date: " + NowDate());
        page.AddLine("MIME-Version: 1.0");
        page.AddLine("Content-Length: 0");
        page.AddLine("Content-Type: text/plain");
        page.AddLine("");

        // The fields as variables, each name and value URL-decoded once: the query's and then
        // the form's, the last value of a name winning, as the session's own fields.
        auto variables = std::make_unique<script::TLFT>();
        platform::TStringList fields;
        // Decoding comes after the split, so "a=x%26y&b=2" gives a = "x&y" and b = "2". The query
        // goes in first so that a form field of the same name replaces it.
        ParseFieldString(m_request.Query, fields, true);
        for (int i = 0; i < m_request.FormLines.Count(); ++i) {
            ParseFieldString(m_request.FormLines.Get(i), fields, true);
        }
        variables->AddLines(fields, true);

        script::TRunSettings settings;
        settings.Name = m_request.Path;
        // The owner of the file decides how the script runs: one from a home folder runs as
        // Untrusted with that folder as its run folder, one from elsewhere as Trusted.
        if (owner) {
            settings.Trust = script::TScriptTrust::Untrusted;
            settings.RunFolder = homeFolder;
        } else {
            settings.Trust = script::TScriptTrust::Trusted;
        }
        script::ExpandTemplateForMessage(SplitLines(platform::ReadWholeFile(file)), &trigger, &page,
                                         page.GetBodyLines(), std::move(variables), settings);

        platform::TStrings& body = page.GetBodyLines();
        // The empty line that ends the head opens the body; a script that took it out gets it
        // back, so the head always ends.
        if (body.Count() == 0 || !body.Get(0).empty()) {
            body.Insert(0, "");
        }
        // The body text is its lines joined by CR LF: with the opening empty line, exactly the
        // bytes that follow the head's end on the wire.
        std::size_t length = 0;
        // With the body lines "" and "Hi" the length is 0 + 2 + 2 = 4. On the wire the empty line
        // ends the head and "Hi" with its CR LF makes those 4 bytes. Changing how lines are joined
        // below means changing this sum too.
        for (int i = 0; i < body.Count(); ++i) {
            length += body.Get(i).size() + (i > 0 ? kCRLF.size() : 0);
        }
        storage::SetHeaderField("", "Content-Length", &page.GetHeaderLines(),
                                std::to_string(length));
        reply = "HTTP/1.0 200 OK\r\n";
        const platform::TStrings& header = page.GetHeaderLines();
        for (int i = 0; i < header.Count(); ++i) {
            reply += header.Get(i);
            reply += kCRLF;
        }
        for (int i = 0; i < body.Count(); ++i) {
            reply += body.Get(i);
            reply += kCRLF;
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (ServeScriptPage " + m_request.Path + ")");
        SendError(kStatusInternalError, {}, kInternalErrorPage);
        return;
    }
    // The reply is sent after the try block and in one piece, so a script that fails halfway
    // yields the error page and no partial output.
    m_session.SendData(reply);
}

// ---- uploads -----------------------------------------------------------------------------

bool TLocalWebServer::MayUpload(const TMappedPath& mapped, bool scriptPage) {
    // A user's own home folder: the first segment named exactly this user, who has one.
    const auto ownHome = [&mapped](const storage::TConfigUser& user) {
        return mapped.HomeUser && mapped.HomeUser->m_Id == user.m_Id &&
               !storage::Trim(user.m_Homepages).empty();
    };
    const auto mayUpload = [&](const storage::TConfigUser& user) {
        if (user.HasPrivilege(storage::kPrivSystemAdministration)) {
            return true;
        }
        if (user.m_Id == storage::kGuestId) {
            // The guest's right opens every folder, but never to code the server would run.
            return user.HasPrivilege(kPrivUploadWebPages) && !scriptPage;
        }
        return user.HasPrivilege(kPrivUploadWebPages) && ownHome(user) &&
               (!scriptPage || user.HasPrivilege(storage::kPrivScriptsInHomepages));
    };
    if (!m_request.UserName.empty()) {
        // A name given as "anna@host" is cut to "anna"; without "@", find returns npos and the
        // whole name is kept.
        const std::string name = m_request.UserName.substr(0, m_request.UserName.find('@'));
        const auto user = m_session.CheckLogin(name, m_request.Password, "upload");
        if (user && mayUpload(*user)) {
            return true;
        }
    }
    // A failed login, or a user without enough rights, still falls back to what the guest may do,
    // so a folder open to guests accepts the upload whatever credentials came with it.
    const auto guest = m_session.GuestCopy();
    return guest && mayUpload(*guest);
}

void TLocalWebServer::ServePut() {
    const TMappedPath mapped = Map();
    if (mapped.File.empty()) {
        m_session.SendNotFound(m_request.Path);
        return;
    }
    std::string file = mapped.File;
    // This comes before the rights check, which must judge the name that will really be written.
    if (file.ends_with('/')) {
        file += "index.html";
    }
    if (!MayUpload(mapped, IsScriptPage(file))) {
        // The challenge makes a browser ask for a name and password and repeat the request. The
        // host name passes through HeaderSafe so that a control character in it cannot end the
        // header line.
        SendError(kStatusUnauthorised,
                  "WWW-Authenticate: Basic Realm=\"" + HeaderSafe(LocalHostName()) + "\"\r\n",
                  kUnauthorisedPage);
        return;
    }
    // A missing or unreadable length is reported as -1 and refused, because Upload knows the end
    // of the body only by counting. A length of 0 is accepted and writes an empty file.
    if (ContentLength(m_request) < 0) {
        SendError(kStatusLengthRequired, {}, kLengthRequiredPage);
        return;
    }
    Upload(file);
}

void TLocalWebServer::Upload(const std::string& file) {
    const std::int64_t length = ContentLength(m_request);
    // Must be asked before anything is written, since afterwards the file exists in either case.
    // It selects the status of the reply.
    const bool created = !platform::PathExists(file);
    try {
        // Web pages are no secret: readable by all, as the files the administrator put there.
        platform::TAtomicFile out(file, 0644);
        std::vector<char> buffer(kFileBlock);
        std::int64_t left = length;
        // Each read asks for at most what is left of the announced length: 100000 bytes are
        // requested as 65536 and then, after a full read, 34464. A return of 0 means the client
        // closed or stayed silent for the idle time-out.
        while (left > 0) {
            const std::size_t n = m_session.ReadBody(
                buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kFileBlock)));
            if (n == 0) {
                break;
            }
            out.Write(std::string_view(buffer.data(), n));
            left -= static_cast<std::int64_t>(n);
        }
        // An incomplete body throws before Commit is reached, and the client gets the bad-request
        // page with its URL.
        if (left > 0) {
            throw std::runtime_error("The upload of " + m_request.Path + " ended after " +
                                     std::to_string(length - left) + " of " +
                                     std::to_string(length) + " bytes");
        }
        // The whole body is in by now, so this is noted before Commit. Should Commit fail, the
        // error reply has no leftover input to read away.
        m_session.MarkBodyRead();
        out.Commit();
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (ServePut " + m_request.Path + ")");
        const std::string page = InvalidRequestPage(m_request.URL);
        SendError(kStatusBadRequest, {}, page);
        return;
    }
    std::string head = "HTTP/1.0 " + std::string(created ? kStatusCreated : kStatusNoContent) +
                       "\r\nDate: " + NowDate() + "\r\nMIME-Version: 1.0\r\n";
    if (created) {
        // A new file is confirmed with its path as a small HTML body, escaped because the path
        // came from the client. A replaced file gets a head alone, without Content-Length or
        // Content-Type.
        const std::string body = HTMLEscape(m_request.Path);
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += "Content-Type: text/html\r\n";
        Send(std::move(head), body);
    } else {
        Send(std::move(head), {});
    }
}

} // namespace vorlix::newsweb
