// Where request paths lead: the document root, the system folder, home folders and aliases,
// and every path that would leave its folder refused; the content types.
#include "newsweb/localweb.h"
#include "storage/config.h"
#include "storage/configuser.h"
#include "storage/services.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace vorlix::newsweb {
namespace {

// Checks how MapPath turns a request path into a file, the base folder that file belongs to and,
// for "~" paths, a user, and how ContentTypeOf picks a type from an extension. The fixture builds
// a configuration with four users and a service with a document root and four aliases, and the
// tests compare the mapped strings with expected ones. An empty File stands for a refused path. A
// test may change m_service before it calls Map, which passes the service on as it is at that
// moment.
class LocalWebPaths : public ::testing::Test {
protected:
    void SetUp() override {
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        AddUser("bob", "/home/bob/www");
        // The home folders cover the different kinds: bob's absolute one is used as it stands,
        // erin's relative one lies below the document root, dave's empty one leads to the root
        // itself, and win's drive path is refused.
        AddUser("erin", "erin-web");
        AddUser("dave", "");
        AddUser("win", "C:\\web\\win");
        m_service.m_ServerRoot = "/srv/www";
        // "pictures2" matches both of the first two lines, so /srv/later as its result shows that
        // the later line wins. The relative target has its backslash turned and lies below the
        // document root; the drive path is refused.
        m_service.m_Aliases = {"pic*=/srv/pictures", "pictures2=/srv/later", "rel=relative\\folder",
                               "drive=D:\\x"};
    }

    void AddUser(const std::string& name, const std::string& homepages) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Homepages = homepages;
        m_config->AddUser(user);
    }

    TMappedPath Map(std::string_view path) {
        return MapPath(path, m_service, m_config.get(), "/opt/vorlix/");
    }

    // Declared before m_config so that the configuration, which is built on this folder's path, is
    // destroyed first.
    testsupport::TTempDatabase m_root{"vorlix-localweb"};
    std::unique_ptr<storage::TConfig> m_config;
    storage::THTTPServiceConfig m_service;
};

TEST_F(LocalWebPaths, PathsLeadIntoTheirFolders) {
    struct Case {
        std::string path;
        const char* file;
        // Has no trailing slash even where the file has one: "/SYS/" gives the file
        // /opt/vorlix/websys/ and the base /opt/vorlix/websys.
        const char* base;
        const char* homeUser; // "" for none
    } cases[] = {
        {"/page.html", "/srv/www/page.html", "/srv/www", ""},
        {"/", "/srv/www/", "/srv/www", ""},
        {"", "/srv/www/", "/srv/www", ""},
        {"/docs/./a//b.txt", "/srv/www/docs/a/b.txt", "/srv/www", ""},
        {"\\docs\\a.txt", "/srv/www/docs/a.txt", "/srv/www", ""},
        {"/a.html?x=1", "/srv/www/a.html", "/srv/www", ""},
        {"/sys/img/mg.gif", "/opt/vorlix/websys/img/mg.gif", "/opt/vorlix/websys", ""},
        {"/SYS/", "/opt/vorlix/websys/", "/opt/vorlix/websys", ""},
        {"/~bob/a.html", "/home/bob/www/a.html", "/home/bob/www", "bob"},
        {"/~BOB", "/home/bob/www/", "/home/bob/www", "bob"},
        {"/~erin/e.vqs", "/srv/www/erin-web/e.vqs", "/srv/www/erin-web", "erin"},
        {"/~dave/a.html", "/srv/www/a.html", "/srv/www", "dave"},
        {"/~nobody/a.html", "/srv/www/a.html", "/srv/www", "anonymous"},
        // The aliases: a wildcard of the first segment, the last matching line winning.
        {"/pic/x.gif", "/srv/pictures/x.gif", "/srv/pictures", ""},
        {"/PICTURES2/x.gif", "/srv/later/x.gif", "/srv/later", ""},
        {"/rel/x", "/srv/www/relative/folder/x", "/srv/www/relative/folder", ""},
        {"/p/x", "/srv/www/p/x", "/srv/www", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const TMappedPath mapped = Map(c.path);
        EXPECT_EQ(mapped.File, c.file);
        EXPECT_EQ(mapped.Base, c.base);
        // A null HomeUser counts as "". An unknown name is not null: "/~nobody" yields the user
        // "anonymous", whom SetUp does not add.
        EXPECT_EQ(mapped.HomeUser ? mapped.HomeUser->m_Name : "", c.homeUser);
    }
}

TEST_F(LocalWebPaths, PathsThatWouldLeaveTheirFolderAreRefused) {
    // A ".." is refused even where it would stay inside: "/a/.." only leads back to the root. The
    // string with the NUL needs its length (7 + 1 + 4 = 12); without it the text would end at
    // "/a.html", which maps normally.
    for (const std::string& path : std::initializer_list<std::string>{
             "/../etc/passwd", "/a/../../etc/passwd", "/a/..", "\\..\\x", "/a\\..\\..\\x",
             "/sys/../x", "/~bob/../x", "/pic/../../x", std::string("/a.html\0.txt", 12), "/c:/x",
             "/C|/x", "/docs/c:x", "/~win/a.html", "/drive/a"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Map(path).File, "");
    }
    // A folder that is itself ".." of another stays what the administrator set.
    m_service.m_ServerRoot = "/srv/www/../public";
    EXPECT_EQ(Map("/a").File, "/srv/public/a");
}

TEST_F(LocalWebPaths, WithoutADocumentRootOnlyTheNamedFoldersServe) {
    m_service.m_ServerRoot = "";
    EXPECT_EQ(Map("/page.html").File, "");
    // erin's relative home folder needs the document root and falls away with it, while bob's
    // absolute one does not.
    EXPECT_EQ(Map("/~erin/e.vqs").File, "");
    EXPECT_EQ(Map("/sys/img/mg.gif").File, "/opt/vorlix/websys/img/mg.gif");
    EXPECT_EQ(Map("/~bob/a").File, "/home/bob/www/a");
    // A relative root lies below the program folder.
    m_service.m_ServerRoot = "web";
    EXPECT_EQ(Map("/a").File, "/opt/vorlix/web/a");
}

TEST(LocalWeb, ContentTypes) {
    // Extensions match without regard to case; an unknown or empty one gets the general binary
    // type.
    for (const auto& [extension, type] : {std::pair{".txt", "text/plain"},
                                          {".TEXT", "text/plain"},
                                          {".Html", "text/html"},
                                          {".htm", "text/html"},
                                          {".GIF", "image/gif"},
                                          {".jpg", "image/jpeg"},
                                          {".jpeg", "image/jpeg"},
                                          {".css", "text/css"},
                                          {".png", "image/png"},
                                          {".xyz", "application/octet-stream"},
                                          {"", "application/octet-stream"}}) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(ContentTypeOf(extension), type);
    }
}

} // namespace
} // namespace vorlix::newsweb
