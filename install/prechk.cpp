// prechk.cpp - the pre-installation check's pages, the checks for a running server and for
// busy ports, the database search over the local disks and what the chosen database leaves in
// the registry.

#include "install/prechk.h"

#include "install/installtext.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/ui/dialogs.h"
#include "runtime/trayctl.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::install {
namespace {

using platform::HKEY_LOCAL_MACHINE;
using platform::JoinPath;
using platform::ui::mrNo;
using platform::ui::mrYes;

constexpr const char* kDatabasePathValue = "DatabasePath";
constexpr const char* kCancelSearchQuestion =
    "Are you sure you wish to cancel searching for an existing database?";
constexpr const char* kCancelQuestion = "Are you sure you wish to cancel this part of the "
                                        "installation?  Vorlix! may not function correctly if "
                                        "you do so.";
constexpr std::chrono::milliseconds kTimerInterval{100};

// File systems that are not a local disk: pseudo and memory file systems, network shares and
// optical discs. User-space file systems (other than those on a block device) are mostly
// network or virtual ones.
bool IsLocalDiskType(const std::string& type) {
    static const std::set<std::string> kOthers = {
        "proc",      "sysfs",      "devtmpfs",  "devpts",  "tmpfs",       "ramfs",    "cgroup",
        "cgroup2",   "securityfs", "debugfs",   "tracefs", "pstore",      "bpf",      "mqueue",
        "hugetlbfs", "configfs",   "fusectl",   "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
        "nsfs",      "selinuxfs",  "squashfs",  "iso9660", "udf",         "nfs",      "nfs4",
        "nfsd",      "cifs",       "smb3",      "smbfs",   "ncpfs",       "afs",      "coda",
        "9p",        "ceph",       "glusterfs", "lustre",  "davfs",       "sshfs",    "fuse"};
    if (kOthers.count(type) != 0) {
        return false;
    }
    return type.rfind("fuse.", 0) != 0;
}

// A mount table field with its octal escapes ("\040" for a blank) decoded.
std::string DecodeMountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The names below an open folder, "." and ".." left out.
std::vector<std::string> EntryNames(int folderFd) {
    std::vector<std::string> names;
    platform::TUniqueFd copy(::dup(folderFd));
    if (!copy) {
        return names;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy.Get()), ::closedir);
    if (!dir) {
        return names;
    }
    static_cast<void>(copy.Release()); // the listing closes it
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

void EmptyFolder(int folderFd, dev_t device) {
    for (const std::string& name : EntryNames(folderFd)) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(folderFd, name.c_str(), 0); // a symbolic link goes, not its target
            continue;
        }
        if (st.st_dev != device) {
            continue; // a file system mounted here is not ours to empty
        }
        const platform::TUniqueFd sub(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            continue;
        }
        EmptyFolder(sub.Get(), device);
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

const std::vector<TServicePort>& StandardServicePorts() {
    static const std::vector<TServicePort> kPorts = {
        {25, "SMTP - Mail Server"},  {110, "POP3 - Mailbox Server"},
        {119, "NNTP - News Server"}, {79, "FINGER - User Information Server"},
        {80, "HTTP - Web Server"},   {8080, "HTTP Proxy - Web Proxy/Cache Server"},
    };
    return kPorts;
}

bool TestPortInUse(int port) {
    const platform::TSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.IsValid()) {
        return false;
    }
    const int fd = probe.Handle();
    // A port left in TIME_WAIT by a program that has ended offers nothing.
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool inUse = false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 5) != 0) {
        // Refused for lack of rights (EACCES) is not another program's service.
        inUse = errno == EADDRINUSE;
    }
    return inUse;
}

void AddDatabaseByAge(std::vector<TFoundDatabase>& list, TFoundDatabase found) {
    const auto older = std::find_if(list.begin(), list.end(), [&](const TFoundDatabase& entry) {
        return entry.time < found.time;
    });
    list.insert(older, std::move(found));
}

std::vector<std::string> LocalDiskRoots(const std::string& mountTable) {
    std::vector<std::string> roots;
    std::istringstream lines(mountTable);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type) || !IsLocalDiskType(type)) {
            continue;
        }
        mountPoint = DecodeMountField(mountPoint);
        if (std::find(roots.begin(), roots.end(), mountPoint) != roots.end() ||
            !platform::FolderExists(mountPoint)) {
            continue;
        }
        roots.push_back(mountPoint);
    }
    return roots;
}

std::vector<std::string> LocalDiskRoots() {
    std::ifstream file("/proc/self/mounts");
    std::stringstream text;
    text << file.rdbuf();
    return LocalDiskRoots(text.str());
}

void DeleteFolderContents(const std::string& folder) {
    const platform::TUniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0) {
        EmptyFolder(fd.Get(), st.st_dev);
    }
}

// ---- TFormMain -----------------------------------------------------------------------------

TFormMain::TFormMain(std::string installFolder, std::vector<std::string> roots,
                     std::vector<TServicePort> ports, QWidget* parent)
    : QWidget(parent), m_installFolder(std::move(installFolder)), m_roots(std::move(roots)),
      m_ports(std::move(ports)) {
    while (m_installFolder.size() > 1 && m_installFolder.back() == '/') {
        m_installFolder.pop_back();
    }
    if (m_ports.empty()) {
        m_ports = StandardServicePorts();
    }
    setObjectName(QStringLiteral("FormPrechk"));
    setWindowTitle(Q(Fill("%s Installation")));
    BuildPages();
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kTimerInterval);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    ShowPage(PageStart);
    Timer->start();
}

void TFormMain::BuildPages() {
    resize(520, 380);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(Q(Fill("%s Installation")), this);
    heading->setObjectName(QStringLiteral("LabelHeading"));
    QFont big = heading->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    heading->setFont(big);
    layout->addWidget(heading);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    layout->addWidget(Notebook, 1);

    static const char* const kPageNames[PageCount] = {
        "VorlixCheck",    "VorlixExists",  "ServicesCheck", "ServicesInUse",
        "DatabaseSearch", "DatabaseFound", "StartPage"};
    std::vector<QVBoxLayout*> page(PageCount);
    for (int i = 0; i < PageCount; ++i) {
        auto* widget = new QWidget(Notebook);
        widget->setObjectName(QLatin1String(kPageNames[i]));
        page[i] = new QVBoxLayout(widget);
        Notebook->addWidget(widget);
    }
    auto label = [&](int p, const char* text, const char* name = nullptr) {
        auto* l = new QLabel(Q(Fill(text)), Notebook->widget(p));
        l->setWordWrap(true);
        if (name != nullptr) {
            l->setObjectName(QLatin1String(name));
        }
        page[p]->addWidget(l);
        return l;
    };

    label(PageStart, "This part of the installation makes sure that %s is not running, looks "
                     "for other programs that already offer the Internet services %s provides, "
                     "and searches this machine for the database of an earlier installation.");
    label(PageStart, "Click \"Next\" to begin.");
    page[PageStart]->addStretch();

    label(PageCheck, "Checking that %s is not already running...");
    page[PageCheck]->addStretch();

    label(PageExists, "%s is already running.  Please  close it before continuing");
    label(PageExists, "You can close %s by selecting 'Shut Down' from either the system tray "
                      "icon menu or from the 'File' menu in the Console.  If neither the Console "
                      "nor the system tray icon is visible, click 'Show Console'.");
    ButtonShowConsole =
        new QPushButton(QStringLiteral("&Show Console"), Notebook->widget(PageExists));
    ButtonShowConsole->setObjectName(QStringLiteral("ButtonShowConsole"));
    auto* showRow = new QHBoxLayout;
    showRow->addWidget(ButtonShowConsole);
    showRow->addStretch();
    page[PageExists]->addLayout(showRow);
    page[PageExists]->addStretch();
    connect(ButtonShowConsole, &QPushButton::clicked, this, [this] { ShowConsole(); });

    label(PageServices, "Scanning Services...");
    page[PageServices]->addStretch();

    label(PageServicesUse, "The following services are already being offered on this machine :-");
    ListServices = new QListWidget(Notebook->widget(PageServicesUse));
    ListServices->setObjectName(QStringLiteral("ListServices"));
    page[PageServicesUse]->addWidget(ListServices);
    label(PageServicesUse, "You may continue, but %s will be unable to provide the same "
                           "services.  If you are already using a mail server, you should "
                           "first shut it down before continuing.");
    label(PageServicesUse, "If you intend to use %s in conjunction with other server, please "
                           "remember to assign different port numbers to the services %s will "
                           "provide.");

    label(PageSearch, "Searching for an existing database...");
    auto* busy = new QProgressBar(Notebook->widget(PageSearch));
    busy->setObjectName(QStringLiteral("Animation"));
    busy->setRange(0, 0); // moves while the search runs: the finding-folders picture
    busy->setTextVisible(false);
    Animation = busy;
    page[PageSearch]->addWidget(busy);
    label(PageSearch, "Examining Path:");
    LabelPath = label(PageSearch, "", "LabelPath");
    LabelPath->setTextFormat(Qt::PlainText);
    page[PageSearch]->addStretch();

    label(PageFound, "One or more %s databases have been found on this machine.  Please select "
                     "one of them below if you wish to use it.");
    label(PageFound, "Database Locations");
    ListDatabases = new QListWidget(Notebook->widget(PageFound));
    ListDatabases->setObjectName(QStringLiteral("ListDatabases"));
    page[PageFound]->addWidget(ListDatabases);
    auto* lastUsed = new QHBoxLayout;
    lastUsed->addWidget(new QLabel(QStringLiteral("Last Used:"), Notebook->widget(PageFound)));
    LabelLastUsed = new QLabel(Notebook->widget(PageFound));
    LabelLastUsed->setObjectName(QStringLiteral("LabelLastUsed"));
    lastUsed->addWidget(LabelLastUsed, 1);
    page[PageFound]->addLayout(lastUsed);
    auto* choice = new QButtonGroup(Notebook->widget(PageFound));
    RadioUseExisting =
        new QRadioButton(QStringLiteral("Use an existing database"), Notebook->widget(PageFound));
    RadioUseExisting->setObjectName(QStringLiteral("RadioUseExisting"));
    RadioCreateNew =
        new QRadioButton(QStringLiteral("Create a new database"), Notebook->widget(PageFound));
    RadioCreateNew->setObjectName(QStringLiteral("RadioCreateNew"));
    choice->addButton(RadioUseExisting);
    choice->addButton(RadioCreateNew);
    RadioUseExisting->setChecked(true);
    page[PageFound]->addWidget(RadioUseExisting);
    page[PageFound]->addWidget(RadioCreateNew);
    connect(ListDatabases, &QListWidget::currentRowChanged, this,
            [this](int) { ListDatabasesClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonBack = new QPushButton(QStringLiteral("< &Back"), this);
    ButtonBack->setObjectName(QStringLiteral("ButtonBack"));
    ButtonNext = new QPushButton(QStringLiteral("&Next >"), this);
    ButtonNext->setObjectName(QStringLiteral("ButtonNext"));
    ButtonNext->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    buttons->addWidget(ButtonBack);
    buttons->addWidget(ButtonNext);
    buttons->addSpacing(12);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    connect(ButtonBack, &QPushButton::clicked, this, [this] { ButtonBackClick(); });
    connect(ButtonNext, &QPushButton::clicked, this, [this] { ButtonNextClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
}

int TFormMain::CurrentPage() const {
    return Notebook->currentIndex();
}

void TFormMain::ShowPage(int page) {
    Notebook->setCurrentIndex(page);
    if (page == PageStart) {
        ButtonBack->setEnabled(false);
        ButtonNext->setEnabled(true);
    }
}

bool TFormMain::ServerRunning() {
    for (const char* name : {runtime::kConsoleEventName, kOldConsoleEventName}) {
        // A socket that cannot be reached may well have a server behind it.
        if (platform::ProbeNamedEvent(name) != platform::TNamedEventProbe::None) {
            return true;
        }
    }
    return false;
}

void TFormMain::ShowConsole() {
    if (!platform::TrySignalNamedEvent(runtime::kConsoleEventName)) {
        platform::TrySignalNamedEvent(kOldConsoleEventName);
    }
}

void TFormMain::CheckRunning() {
    if (CurrentPage() != PageExists) {
        ShowPage(PageCheck);
    }
    if (!ServerRunning()) {
        CheckPorts();
        return;
    }
    ShowPage(PageExists);
    ButtonBack->setEnabled(true);
}

void TFormMain::CheckPorts() {
    ButtonBack->setEnabled(true);
    ButtonNext->setEnabled(true);
    if (CurrentPage() != PageServicesUse) {
        ShowPage(PageServices);
    }
    QStringList inUse;
    for (const TServicePort& port : m_ports) {
        if (TestPortInUse(port.port)) {
            inUse << Q(port.caption);
        }
    }
    if (!inUse.isEmpty()) {
        ShowPage(PageServicesUse);
        if (ListServices->count() != inUse.size()) {
            ListServices->clear();
            ListServices->addItems(inUse);
        }
        return;
    }
    SearchAllDrives();
}

void TFormMain::SearchAllDrives() {
    if (m_searching) {
        return;
    }
    m_cancel = false;
    m_cancelledByBack = false;
    m_found.clear();
    m_examining.clear();
    LabelPath->clear();
    ShowPage(PageSearch);
    m_searching = true;
    for (const std::string& root : m_roots.empty() ? LocalDiskRoots() : m_roots) {
        if (m_cancel) {
            break;
        }
        SearchRoot(root);
    }
    m_searching = false;
    if (m_ended) {
        return;
    }
    if (m_cancelledByBack) {
        ShowPage(PageStart);
        return;
    }
    if (m_found.empty()) {
        EndProgram();
        return;
    }
    ListDatabases->clear();
    for (const TFoundDatabase& found : m_found) {
        ListDatabases->addItem(Q(found.folder));
    }
    ListDatabases->setCurrentRow(0);
    ListDatabasesClick();
    ShowPage(PageFound);
}

void TFormMain::SearchRoot(const std::string& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    SearchFolder(root, st.st_dev);
}

void TFormMain::SearchFolder(const std::string& folder, dev_t device) {
    if (m_cancel) {
        return;
    }
    platform::TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return; // a folder that cannot be read is skipped
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_dev != device) {
        return; // another file system, searched from its own mount point if it is a disk
    }
    const std::string systemFile = JoinPath(folder, kDatabaseSystemFile);
    std::error_code error;
    if (std::filesystem::is_regular_file(systemFile, error)) {
        const auto time = std::filesystem::last_write_time(systemFile, error);
        if (!error) {
            AddDatabaseByAge(m_found, {WithSlash(folder), time});
        }
    }
    m_examining = folder;
    ShowExamined(false);
    QCoreApplication::processEvents();

    std::vector<std::string> subFolders;
    for (const std::string& name : EntryNames(fd.Get())) {
        if (m_cancel) {
            break;
        }
        struct stat entry {};
        if (::fstatat(fd.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(entry.st_mode)) {
            subFolders.push_back(name);
        }
    }
    fd.Reset();
    std::sort(subFolders.begin(), subFolders.end());
    for (const std::string& name : subFolders) {
        if (m_cancel) {
            return;
        }
        SearchFolder(JoinPath(folder, name), device);
    }
}

void TFormMain::ShowExamined(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (force || now - m_shownAt >= kTimerInterval) {
        m_shownAt = now;
        LabelPath->setText(Q(m_examining));
    }
}

void TFormMain::ListDatabasesClick() {
    const int row = ListDatabases->currentRow();
    if (row < 0 || row >= static_cast<int>(m_found.size())) {
        LabelLastUsed->clear();
        return;
    }
    const auto system = std::chrono::file_clock::to_sys(m_found[row].time);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    LabelLastUsed->setText(QLocale::system().toString(when.time(), QLocale::ShortFormat));
}

void TFormMain::ApplyDatabaseChoice() {
    if (CurrentPage() != PageFound) {
        return;
    }
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(platform::kProductKey, true)) {
        return;
    }
    if (RadioCreateNew->isChecked()) {
        if (registry.ValueExists(kDatabasePathValue)) {
            registry.DeleteValue(kDatabasePathValue);
        }
        // Without an installation folder there is no old database of its own to empty.
        if (!m_installFolder.empty() &&
            platform::FileExists(JoinPath(m_installFolder, kDatabaseSystemFile))) {
            DeleteFolderContents(JoinPath(m_installFolder, "database/"));
        }
        return;
    }
    const int row = ListDatabases->currentRow();
    if (row >= 0 && row < static_cast<int>(m_found.size())) {
        registry.WriteString(kDatabasePathValue, m_found[row].folder);
    }
}

bool TFormMain::AskCancelSearch() {
    m_asking = true;
    const bool yes = platform::ui::Confirm(kCancelSearchQuestion, mrNo) == mrYes;
    m_asking = false;
    return yes;
}

void TFormMain::ButtonBackClick() {
    switch (CurrentPage()) {
    case PageExists:
    case PageServicesUse:
        ShowPage(PageStart);
        break;
    case PageSearch:
        if (AskCancelSearch()) {
            m_cancel = true;
            m_cancelledByBack = true;
        }
        break;
    case PageFound:
        CheckPorts();
        break;
    default:
        break;
    }
}

void TFormMain::ButtonNextClick() {
    switch (CurrentPage()) {
    case PageStart:
        CheckRunning();
        break;
    case PageExists:
        CheckPorts();
        break;
    case PageServicesUse:
        SearchAllDrives();
        break;
    case PageSearch:
        if (AskCancelSearch()) {
            m_cancel = true;
        }
        break;
    case PageFound:
        ApplyDatabaseChoice();
        EndProgram();
        break;
    default:
        break;
    }
}

void TFormMain::ButtonCancelClick() {
    m_asking = true;
    const bool yes = platform::ui::Confirm(kCancelQuestion, mrNo) == mrYes;
    m_asking = false;
    if (yes) {
        m_cancel = true;
        EndProgram();
    }
}

void TFormMain::TimerTimer() {
    if (m_asking || m_ended) {
        return;
    }
    switch (CurrentPage()) {
    case PageSearch:
        ShowExamined(true);
        break;
    case PageExists:
        CheckRunning();
        break;
    case PageServicesUse:
        CheckPorts();
        break;
    default:
        break;
    }
}

void TFormMain::EndProgram() {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_cancel = true;
    Timer->stop();
    close();
    if (OnEnd) {
        OnEnd();
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closed by the window's frame: the program ends as with Cancel, a search stops.
    if (!m_ended) {
        m_ended = true;
        m_cancel = true;
        Timer->stop();
        if (OnEnd) {
            OnEnd();
        }
    }
    event->accept();
}

} // namespace vorlix::install
