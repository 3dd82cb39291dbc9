// The pre-installation check: the server found through its console event (and not through a
// socket a dead server left), the busy ports, the database search with its cancel question,
// what the chosen database leaves behind, and pictures of every page.

#include "install/prechk.h"

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/ui/dialogs.h"
#include "tests/support/asnobody.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlix::install {
namespace {

namespace fs = std::filesystem;
using platform::HKEY_LOCAL_MACHINE;
using platform::ui::mrNo;
using platform::ui::mrYes;
using F = TFormMain;

// A TCP socket on a loopback port of the kernel's choosing: listening (a service in use) or
// only bound with address reuse (held for the test, offering nothing).
class TTestPort {
public:
    explicit TTestPort(bool listening) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(m_fd, 5), 0);
        }
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~TTestPort() { Close(); }
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }
    int Port() const { return m_port; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
};

void WriteFile(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A database's "system" file below the folder, dated seconds before now.
void MakeDatabase(const std::string& folder, int secondsAgo) {
    const std::string system = folder + "/database/configuration/system";
    WriteFile(system);
    fs::last_write_time(system,
                        fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class PrechkTest : public testing::QtTest {
protected:
    PrechkTest() { platform::SetRunFolder(m_run.Path() + "/run"); }
    ~PrechkTest() override { platform::SetRunFolder(""); }

    std::unique_ptr<F> NewForm(std::vector<TServicePort> ports = {},
                               std::vector<std::string> roots = {}) {
        if (ports.empty()) {
            ports = {{m_free.Port(), "Free"}};
        }
        if (roots.empty()) {
            roots = {m_root.Path()};
        }
        return std::make_unique<F>(m_install.Path(), roots, ports);
    }

    static std::optional<std::string> DatabasePath() {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(platform::kProductKey)) {
            return std::nullopt;
        }
        return registry.QueryString("DatabasePath");
    }
    static void SetDatabasePath(const std::string& folder) {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(platform::kProductKey, true));
        registry.WriteString("DatabasePath", folder);
    }

    static std::vector<std::string> Items(const QListWidget& list) {
        std::vector<std::string> items;
        for (int i = 0; i < list.count(); ++i) {
            items.push_back(list.item(i)->text().toStdString());
        }
        return items;
    }

    testsupport::TTempFolder m_run{"vorlix-prechk-run"};
    testsupport::TTempFolder m_install{"vorlix-prechk-install"};
    testsupport::TTempFolder m_root{"vorlix-prechk-root"};
    TTestPort m_free{false};
};

TEST_F(PrechkTest, StartPageTextsAndButtons) {
    auto form = NewForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "Vorlix! Installation");
    EXPECT_EQ(form->CurrentPage(), F::PageStart);
    EXPECT_FALSE(form->ButtonBack->isEnabled());
    EXPECT_TRUE(form->ButtonNext->isEnabled());
    EXPECT_EQ(form->ButtonBack->text().toStdString(), "< &Back");
    EXPECT_EQ(form->ButtonNext->text().toStdString(), "&Next >");
    EXPECT_EQ(form->ButtonCancel->text().toStdString(), "Cancel");
    EXPECT_EQ(form->ButtonShowConsole->text().toStdString(), "&Show Console");
    EXPECT_TRUE(form->RadioUseExisting->isChecked());
    EXPECT_EQ(form->Timer->interval(), 100);

    std::vector<std::string> texts;
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        texts.push_back(label->text().toStdString());
        EXPECT_EQ(label->text().indexOf(QStringLiteral("%s")), -1) << texts.back();
    }
    for (const char* text :
         {"Checking that Vorlix! is not already running...",
          "Vorlix! is already running.  Please  close it before continuing",
          "You can close Vorlix! by selecting 'Shut Down' from either the system tray icon menu "
          "or from the 'File' menu in the Console.  If neither the Console nor the system tray "
          "icon is visible, click 'Show Console'.",
          "Scanning Services...",
          "The following services are already being offered on this machine :-",
          "You may continue, but Vorlix! will be unable to provide the same services.  If you "
          "are already using a mail server, you should first shut it down before continuing.",
          "If you intend to use Vorlix! in conjunction with other server, please remember to "
          "assign different port numbers to the services Vorlix! will provide.",
          "Searching for an existing database...", "Examining Path:",
          "One or more Vorlix! databases have been found on this machine.  Please select one of "
          "them below if you wish to use it.",
          "Database Locations", "Last Used:"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    const auto& ports = StandardServicePorts();
    ASSERT_EQ(ports.size(), 6u);
    const int expected[] = {25, 110, 119, 79, 80, 8080};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].port, expected[i]);
    }
    EXPECT_EQ(ports[5].caption, "HTTP Proxy - Web Proxy/Cache Server");
}

// Page 1 holds while the console event (the server's, or the earlier product's) has a live
// receiver; "&Show Console" signals it; the check goes on by itself once the event is gone.
TEST_F(PrechkTest, RunningServerHoldsPageOneUntilItsConsoleEventGoes) {
    for (const char* name : {"Vorlix!Console", kOldConsoleEventName}) {
        SCOPED_TRACE(name);
        TTestPort busy(true);
        auto form = NewForm({{busy.Port(), "Busy"}});
        auto event = std::make_unique<platform::TNamedEvent>(name);
        form->ButtonNext->click();
        EXPECT_EQ(form->CurrentPage(), F::PageExists);
        EXPECT_TRUE(form->ButtonBack->isEnabled());
        QTest::qWait(350); // the timer checks again and again
        EXPECT_EQ(form->CurrentPage(), F::PageExists);

        form->ButtonShowConsole->click();
        EXPECT_TRUE(RunUntil([&] { return event->AcceptedCount() == 1; }));

        const auto gone = std::chrono::steady_clock::now();
        event.reset();
        ASSERT_TRUE(RunUntil([&] { return form->CurrentPage() == F::PageServicesUse; }));
        // About a tenth of a second, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(1500));
        EXPECT_EQ(Items(*form->ListServices), std::vector<std::string>{"Busy"});
    }
}

// The end-to-end test's real server (its run folder given): page 1 holds while it runs (the
// test is told through a file) and the check goes on once it has been shut down.
TEST_F(PrechkTest, WaitsForTheEndToEndServer) {
    const char* run = std::getenv("PRECHK_E2E_RUN");
    const char* signal = std::getenv("PRECHK_E2E_SIGNAL");
    if (run == nullptr || signal == nullptr) {
        GTEST_SKIP() << "run by the end-to-end test only";
    }
    platform::SetRunFolder(run);
    TTestPort busy(true);
    auto form = NewForm({{busy.Port(), "Busy"}});
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageExists);
    WriteFile(signal);
    EXPECT_TRUE(RunUntil([&] { return form->CurrentPage() == F::PageServicesUse; }, 60000));
}

TEST_F(PrechkTest, BackAndNextOnPageOne) {
    TTestPort busy(true);
    auto form = NewForm({{busy.Port(), "Busy"}});
    platform::TNamedEvent event("Vorlix!Console");
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageExists);
    form->ButtonBack->click();
    EXPECT_EQ(form->CurrentPage(), F::PageStart);
    EXPECT_FALSE(form->ButtonBack->isEnabled());
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageExists);
    form->ButtonNext->click(); // continue although the server runs
    EXPECT_EQ(form->CurrentPage(), F::PageServicesUse);
}

// A socket file left by a server that died holds nothing.
TEST_F(PrechkTest, StaleConsoleSocketDoesNotCountAsRunning) {
    const std::string folder = platform::EnsureRunFolder();
    const std::string path = folder + "/" + platform::RunFileName("Vorlix!Console", ".sock");
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(platform::ProbeNamedEvent("Vorlix!Console"), platform::TNamedEventProbe::None);

    TTestPort busy(true);
    auto form = NewForm({{busy.Port(), "Busy"}});
    form->ButtonNext->click();
    EXPECT_EQ(form->CurrentPage(), F::PageServicesUse);
}

// A run folder this user may not enter may hide a running server: page 1 stays, "&Show
// Console" does nothing, "&Next >" goes on. As root every folder opens, so the case runs as an
// unprivileged user.
TEST_F(PrechkTest, RunFolderItMayNotEnterKeepsPageOne) {
    if (::geteuid() == 0) {
        VORLIX_RERUN_AS_NOBODY();
    }
    const std::string run = platform::EnsureRunFolder();
    ASSERT_EQ(::chmod(run.c_str(), 0), 0);
    std::string reason;
    EXPECT_EQ(platform::ProbeNamedEvent("Vorlix!Console", &reason),
              platform::TNamedEventProbe::Unreachable);
    EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;

    TTestPort busy(true);
    auto form = NewForm({{busy.Port(), "Busy"}});
    form->ButtonNext->click();
    EXPECT_EQ(form->CurrentPage(), F::PageExists);
    QTest::qWait(350);
    EXPECT_EQ(form->CurrentPage(), F::PageExists);
    form->ButtonShowConsole->click();
    form->ButtonNext->click();
    EXPECT_EQ(form->CurrentPage(), F::PageServicesUse);
    ::chmod(run.c_str(), 0700);
}

// Only ports another program listens on are listed, with their captions, in the table's order;
// the list follows the ports while page 3 shows.
TEST_F(PrechkTest, PortsInUseAreListedWithTheirCaptions) {
    // A listener that is not ours: Python's.
    const std::string ready = m_root.Path() + "/ready";
    TTestPort reserved(false);
    const int pythonPort = reserved.Port();
    reserved.Close();
    platform::TChildProcess python(
        "python3", {"-c",
                    "import socket,sys,time\n"
                    "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                    "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(5)\n"
                    "open(sys.argv[2], 'w').close()\n"
                    "time.sleep(60)\n",
                    std::to_string(pythonPort), ready});
    ASSERT_TRUE(RunUntil([&] { return fs::exists(ready); }));

    TTestPort a(false), b(false), c(false), d(false), e(false);
    const auto& table = StandardServicePorts();
    std::vector<TServicePort> ports = {{a.Port(), table[0].caption}, {b.Port(), table[1].caption},
                                       {c.Port(), table[2].caption}, {pythonPort, table[3].caption},
                                       {d.Port(), table[4].caption}, {e.Port(), table[5].caption}};
    auto form = NewForm(ports);
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageServicesUse);
    EXPECT_EQ(Items(*form->ListServices),
              std::vector<std::string>{"FINGER - User Information Server"});

    TTestPort mine(true);
    auto second = NewForm({{mine.Port(), "First"}, {a.Port(), "Second"}});
    second->ButtonNext->click();
    ASSERT_EQ(second->CurrentPage(), F::PageServicesUse);
    EXPECT_EQ(Items(*second->ListServices), std::vector<std::string>{"First"});
    // The listener goes: the timer finds the ports free and the search begins (and finds
    // nothing here, so the check ends).
    mine.Close();
    EXPECT_TRUE(RunUntil([&] { return second->Ended(); }));
    python.Terminate();
    python.Wait();
}

TEST_F(PrechkTest, TestPortInUseCountsOnlyAnAddressInUse) {
    TTestPort listening(true);
    EXPECT_TRUE(TestPortInUse(listening.Port()));
    TTestPort bound(false);
    EXPECT_FALSE(TestPortInUse(bound.Port()));

    // A port whose last connection waits in TIME_WAIT (this side closed first) is free.
    TTestPort server(true);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(server.Fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    const int port = server.Port();
    server.Close();
    EXPECT_FALSE(TestPortInUse(port));
}

// A bind refused for lack of rights is no other program's service. Root may bind any port, so
// the case runs as an unprivileged user.
TEST_F(PrechkTest, PortRefusedForLackOfRightsIsNotInUse) {
    std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstFree = 1024;
    start >> firstFree;
    if (firstFree <= 80) {
        GTEST_SKIP() << "this machine lets every user bind port 80";
    }
    if (::geteuid() == 0) {
        VORLIX_RERUN_AS_NOBODY();
    }
    for (int port : {25, 79, 80, 110, 119}) {
        EXPECT_FALSE(TestPortInUse(port)) << port;
    }
}

// Two databases below the roots: the newer first and selected, with its time; links are not
// followed, another file system is not entered.
TEST_F(PrechkTest, SearchListsDatabasesNewestFirst) {
    const std::string root = m_root.Path();
    MakeDatabase(root + "/old", 7200);
    MakeDatabase(root + "/deep/er/new", 60);
    testsupport::TTempFolder outside{"vorlix-prechk-outside"};
    MakeDatabase(outside.Path() + "/linked", 10);
    fs::create_directory_symlink(outside.Path(), root + "/link");
    fs::create_directory_symlink(root, root + "/loop");

    auto form = NewForm();
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageFound);
    EXPECT_EQ(Items(*form->ListDatabases),
              (std::vector<std::string>{root + "/deep/er/new/", root + "/old/"}));
    EXPECT_EQ(form->ListDatabases->currentRow(), 0);
    EXPECT_FALSE(form->LabelLastUsed->text().isEmpty());
    EXPECT_TRUE(form->RadioUseExisting->isChecked());

    // "&Next >" keeps the selected one and ends.
    form->ListDatabases->setCurrentRow(1);
    form->ButtonNext->click();
    EXPECT_EQ(DatabasePath(), root + "/old/");
    EXPECT_TRUE(form->Ended());
}

// Folders this user cannot read are passed over. Root reads every folder, so the case runs as
// an unprivileged user.
TEST_F(PrechkTest, SearchSkipsFoldersItCannotRead) {
    if (::geteuid() == 0) {
        VORLIX_RERUN_AS_NOBODY();
    }
    const std::string root = m_root.Path();
    MakeDatabase(root + "/closed/inside", 10);
    MakeDatabase(root + "/open", 20);
    ASSERT_EQ(::chmod((root + "/closed").c_str(), 0), 0);
    auto form = NewForm();
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageFound);
    EXPECT_EQ(Items(*form->ListDatabases), std::vector<std::string>{root + "/open/"});
    ::chmod((root + "/closed").c_str(), 0700);
}

TEST_F(PrechkTest, AddDatabaseByAgeKeepsNewestFirstAndEqualTimesInOrder) {
    const auto t = fs::file_time_type::clock::now();
    std::vector<TFoundDatabase> list;
    for (auto [folder, age] : std::vector<std::pair<std::string, int>>{
             {"a/", 5}, {"b/", 1}, {"c/", 9}, {"d/", 5}, {"e/", 0}}) {
        AddDatabaseByAge(list, {folder, t - std::chrono::seconds(age)});
    }
    std::vector<std::string> folders;
    for (const auto& found : list) {
        folders.push_back(found.folder);
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"e/", "b/", "a/", "d/", "c/"}));
}

// The cancel question on page 4: Back with Yes shows the start page; Next with Yes offers what
// was found so far; No lets the search finish.
TEST_F(PrechkTest, CancelQuestionDuringTheSearch) {
    const std::string root = m_root.Path();
    MakeDatabase(root, 30);
    MakeDatabase(root + "/zz/later", 10);
    struct Case {
        const char* button;
        int answer;
        int page;
        std::size_t found;
    };
    for (const Case& c :
         {Case{"ButtonBack", mrYes, F::PageStart, 0}, Case{"ButtonNext", mrYes, F::PageFound, 1},
          Case{"ButtonBack", mrNo, F::PageFound, 2}}) {
        SCOPED_TRACE(std::string(c.button) + (c.answer == mrYes ? " Yes" : " No"));
        auto form = NewForm();
        platform::ui::ScriptNextAnswer(c.answer);
        auto& button = testing::Find<QPushButton>(*form, c.button);
        // Pressed while the search shows the first folder.
        QTimer::singleShot(0, form.get(), [&] {
            EXPECT_EQ(form->CurrentPage(), F::PageSearch);
            button.click();
        });
        form->ButtonNext->click();
        EXPECT_EQ(form->CurrentPage(), c.page);
        if (c.page == F::PageFound) {
            EXPECT_EQ(static_cast<std::size_t>(form->ListDatabases->count()), c.found);
        }
        ASSERT_FALSE(Asked().empty());
        EXPECT_EQ(Asked().back().text,
                  "Are you sure you wish to cancel searching for an existing database?");
        EXPECT_FALSE(form->Ended());
    }
    EXPECT_EQ(DatabasePath(), std::nullopt);
}

TEST_F(PrechkTest, NoDatabaseFoundEndsWithoutTouchingTheRegistry) {
    auto form = NewForm();
    form->ButtonNext->click();
    EXPECT_TRUE(form->Ended());
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry.KeyExists(platform::kProductKey));
}

TEST_F(PrechkTest, CancelAsksAndEndsWithoutWriting) {
    MakeDatabase(m_root.Path() + "/found", 10);
    auto form = NewForm();
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageFound);
    platform::ui::ScriptNextAnswer(mrNo);
    form->ButtonCancel->click();
    EXPECT_FALSE(form->Ended());
    platform::ui::ScriptNextAnswer(mrYes);
    form->ButtonCancel->click();
    EXPECT_TRUE(form->Ended());
    EXPECT_EQ(Asked().back().text, "Are you sure you wish to cancel this part of the "
                                   "installation?  Vorlix! may not function correctly if you "
                                   "do so.");
    EXPECT_EQ(DatabasePath(), std::nullopt);
    // Back on page 5 checks the ports again.
    auto again = NewForm();
    again->ButtonNext->click();
    ASSERT_EQ(again->CurrentPage(), F::PageFound);
    again->ButtonBack->click();
    EXPECT_EQ(again->CurrentPage(), F::PageFound);
}

// "Create a new database": "DatabasePath" goes; the installation folder's database, when it
// has one, is emptied without following a link planted inside it.
TEST_F(PrechkTest, CreateNewDatabase) {
    MakeDatabase(m_root.Path() + "/found", 10);
    const std::string database = m_install.Path() + "/database";
    WriteFile(database + "/mail/inbox/keep");
    {
        SetDatabasePath(m_root.Path() + "/found/");
        auto form = NewForm();
        form->ButtonNext->click();
        ASSERT_EQ(form->CurrentPage(), F::PageFound);
        form->RadioCreateNew->setChecked(true);
        form->ButtonNext->click();
        EXPECT_TRUE(form->Ended());
        EXPECT_EQ(DatabasePath(), std::nullopt);
        EXPECT_TRUE(fs::exists(database + "/mail/inbox/keep")) << "no database: nothing emptied";
    }
    MakeDatabase(m_install.Path(), 100);
    testsupport::TTempFolder outside{"vorlix-prechk-target"};
    WriteFile(outside.Path() + "/precious");
    fs::create_directory_symlink(outside.Path(), database + "/mail/link");
    fs::create_symlink(outside.Path() + "/precious", database + "/file-link");
    {
        SetDatabasePath(m_root.Path() + "/found/");
        auto form = NewForm();
        form->ButtonNext->click();
        ASSERT_EQ(form->CurrentPage(), F::PageFound);
        form->RadioCreateNew->setChecked(true);
        form->ButtonNext->click();
        EXPECT_EQ(DatabasePath(), std::nullopt);
    }
    EXPECT_TRUE(fs::is_directory(database));
    EXPECT_TRUE(fs::is_empty(database));
    EXPECT_TRUE(fs::exists(outside.Path() + "/precious"));
    EXPECT_TRUE(fs::exists(m_root.Path() + "/found/database/configuration/system"));
}

// A file system mounted below a searched folder or inside the old database is left alone: the
// search does not list its database, the emptying does not touch its files. Mounting needs root
// and a mount namespace of this process's own (so the mounts vanish with it).
TEST_F(PrechkTest, NeitherSearchNorEmptyingEntersAnotherFileSystem) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounting a file system needs root and a mount namespace of its own";
    }
    struct TMount {
        explicit TMount(const std::string& at) : path(at) {
            fs::create_directories(at);
            ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        }
        ~TMount() {
            if (ok) {
                ::umount2(path.c_str(), MNT_DETACH);
            }
        }
        std::string path;
        bool ok = false;
    };
    MakeDatabase(m_root.Path() + "/here", 10);
    TMount searched(m_root.Path() + "/mounted");
    ASSERT_TRUE(searched.ok);
    MakeDatabase(searched.path + "/there", 5);
    MakeDatabase(m_install.Path(), 100);
    TMount inside(m_install.Path() + "/database/mail/mounted");
    ASSERT_TRUE(inside.ok);
    WriteFile(inside.path + "/kept");

    auto form = NewForm();
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageFound);
    EXPECT_EQ(Items(*form->ListDatabases), std::vector<std::string>{m_root.Path() + "/here/"});
    form->RadioCreateNew->setChecked(true);
    form->ButtonNext->click();
    EXPECT_TRUE(fs::exists(inside.path + "/kept"));
    EXPECT_FALSE(fs::exists(m_install.Path() + "/database/configuration"));
}

TEST_F(PrechkTest, LocalDisksOfTheMountTable) {
    const std::string a = m_root.Path() + "/disk a";
    const std::string b = m_root.Path() + "/b";
    fs::create_directories(a);
    fs::create_directories(b);
    WriteFile(m_root.Path() + "/file");
    const std::string escaped = m_root.Path() + "/disk\\040a";
    const std::string table = "/dev/sda1 / ext4 rw 0 0\n"
                              "proc /proc proc rw 0 0\n"
                              "tmpfs /run tmpfs rw 0 0\n"
                              "server:/export " +
                              b +
                              " nfs4 rw 0 0\n"
                              "/dev/sr0 " +
                              b +
                              " iso9660 ro 0 0\n"
                              "host:/ " +
                              b +
                              " fuse.sshfs rw 0 0\n"
                              "/dev/sdb1 " +
                              escaped +
                              " xfs rw 0 0\n"
                              "/dev/sdc1 " +
                              b +
                              " fuseblk rw 0 0\n"
                              "/dev/sdd1 " +
                              m_root.Path() +
                              "/file ext4 rw 0 0\n"
                              "/dev/sda1 / ext4 rw 0 0\n";
    EXPECT_EQ(LocalDiskRoots(table), (std::vector<std::string>{"/", a, b}));
}

TEST_F(PrechkTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken in a screenshot run only";
    }
    MakeDatabase(m_root.Path() + "/srv/vorlix", 60);
    MakeDatabase(m_root.Path() + "/home/office/vorlix", 3600);
    auto form = NewForm();
    form->ButtonNext->click();
    ASSERT_EQ(form->CurrentPage(), F::PageFound);
    form->ListServices->addItems({QStringLiteral("SMTP - Mail Server"),
                                  QStringLiteral("HTTP Proxy - Web Proxy/Cache Server")});
    form->LabelPath->setText(QString::fromStdString(m_root.Path() + "/home/office"));
    form->Timer->stop();
    for (int page = 0; page < F::PageCount; ++page) {
        form->ShowPage(page);
        testing::SaveScreenshot(*form, form->Notebook->currentWidget()->objectName().toStdString());
    }
}

} // namespace
} // namespace vorlix::install
