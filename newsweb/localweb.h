// localweb.h - the local web server: what an HTTP request for the server itself that is not
// for the web administrator gets. GET and POST serve a file, a folder's index page or listing,
// or a script page (".vqs" scripts and ".tpl" templates run by the template engine with the
// request's fields as variables); PUT uploads a file.
//
// Where a path leads (MapPath): its first segment "sys" is the system folder (the program
// folder's "websys", which holds the administrator pages' images), "~name" the user's home
// pages folder (relative to the document root unless it begins with "/"), and a segment that
// matches an alias of the service's WebAliases (the last matching line wins) the alias's
// folder; anything else lies below the document root. Whatever the request holds, the file
// stays inside the folder its first segment chose: a ".." segment, a NUL or a drive form
// ("c:", "c|") in the decoded path is refused, and so is any result the normal form of which
// lies outside that folder. The replies then say "404 Object Not Found" with the request's path
// (never the host path).
//
// What a client can rely on:
//   - Bodies go out as bytes: the head as one block, then the body in blocks, exactly as long
//     as the Content-Length said. Files carry their modification time as Date and
//     Last-Modified, and "If-Modified-Since" at or after it gives "304 Not Modified".
//   - A script page's output is built whole before anything is sent, so a failing script
//     answers "500 Internal Error" and nothing of the page. A page inside a user's home folder
//     (whichever URL reached it) runs only when that user holds "Allow Scripts in Homepages",
//     and then untrusted, its file functions kept to that folder; other pages run trusted.
//   - An upload needs rights: the guest's upload right (anyone), or a user's password (the
//     URL's or Basic credentials, under the guard against password guessing) with System
//     Administration, or with the upload right below the user's own home folder. Script pages
//     are uploaded only by administrators, or by users allowed scripts into their own home
//     folder. The body must announce its length; it goes to a temporary file that replaces the
//     target only once complete, so a short upload keeps the old file.
// Runs on the session's thread; files are opened for shared reading.
#pragma once

#include "newsweb/httpreq.h"
#include "storage/configuser.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfig;
class THTTPServiceConfig;
} // namespace vorlix::storage

namespace vorlix::newsweb {

class THTTPServer;

// Privilege bit of a user: may upload web pages (no dialog offers it; "admin" holds it).
inline constexpr std::int32_t kPrivUploadWebPages = 0x4;

// Where a request path leads.
struct TMappedPath {
    std::string File; // the host path; empty when the path is refused
    std::string Base; // the folder File must stay in
    // The user of a "~name" first segment (the guest for an unknown name); null otherwise.
    std::shared_ptr<const storage::TConfigUser> HomeUser;
};

// Status lines of the local web server's own replies.
inline constexpr std::string_view kStatusCreated = "201 Created";
inline constexpr std::string_view kStatusNoContent = "204 No Content";
inline constexpr std::string_view kStatusNotModified = "304 Not Modified";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusUnauthorised = "401 Unauthorised";
inline constexpr std::string_view kStatusLengthRequired = "411 Length Required";
inline constexpr std::string_view kStatusInternalError = "500 Internal Error";
inline constexpr std::string_view kStatusScriptsNotAllowed = "500 Scripts Not Allowed";
inline constexpr std::string_view kStatusUnableToRetrieve = "500 Unable to retrieve file";

// The host folder of a folder the administrator set (a document root, an alias, a home
// folder): "\" read as "/"; one beginning with "/" is absolute, any other lies below base
// (an empty base: it names nothing). A drive form ("C:\web") and an empty folder give empty.
std::string LocalFolder(std::string_view folder, std::string_view base);

// The mapping described above. programFolder holds "websys" and is the base of a relative
// document root; config: the users (null: every "~name" is the guest, without a home folder).
TMappedPath MapPath(std::string_view path, const storage::THTTPServiceConfig& service,
                    const storage::TConfig* config, std::string_view programFolder);

// The content type of a file extension (with its "."; letter case ignored); never empty.
std::string ContentTypeOf(std::string_view extension);

// The local web server's answer to one request of a session.
class TLocalWebServer {
public:
    TLocalWebServer(THTTPServer& session, THTTPRequest& request);

    // GET and POST.
    void ServeGet();
    // PUT.
    void ServePut();

    void ServeFile(const std::string& file);
    void ServeScriptPage(const std::string& file);
    void ServeDirectory(const std::string& folder);

private:
    TMappedPath Map();
    // The user whose home folder holds the file (the deepest such folder), null when none.
    std::shared_ptr<const storage::TConfigUser> HomeOwnerOf(const std::string& file,
                                                            std::string& homeFolder) const;
    bool MayUpload(const TMappedPath& mapped, bool scriptPage);
    void Upload(const std::string& file);
    // The head lines (each ending CR LF, the empty line not included) and the body, as two
    // blocks (one when small).
    bool Send(std::string head, std::string_view body);
    void SendError(std::string_view status, std::string_view extraHead, std::string_view body);

    THTTPServer& m_session;
    THTTPRequest& m_request;
    std::string m_documentRoot;
};

} // namespace vorlix::newsweb
