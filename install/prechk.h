// prechk.h - the pre-installation check: run by the installer before it installs, with the
// installation folder as its first argument. It waits until no server runs (offering to show
// a running server's console so that it can be shut down), lists the Internet services other
// programs already offer on the standard ports, and searches the local disks for databases of
// an earlier installation, so that one can be reused ("DatabasePath") or a new one started
// (the installation folder's old database emptied). Cancel leaves everything as it was.
//
// A server is found through its console event in the run folder. A run folder this user may
// not enter counts as a running server: the check never takes a server for stopped on a
// guess. Emptying the old database never follows a symbolic link nor leaves its file system;
// the search follows no links, stays on each disk's own file system and skips what it cannot
// read.
#pragma once

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;

namespace vorlix::install {

inline constexpr const char* kPrechkTitle = "Vorlix! Pre-Installation Check";
// The earlier product's console event, looked for when the server's own is not there.
inline constexpr const char* kOldConsoleEventName = "OstrelServerConsole";
// The file that makes a folder a database's folder.
inline constexpr const char* kDatabaseSystemFile = "database/configuration/system";

// A port tested for another program's service, with its caption.
struct TServicePort {
    int port;
    std::string caption;
};
// 25, 110, 119, 79, 80 and 8080 with their captions, in this order.
const std::vector<TServicePort>& StandardServicePorts();

// Whether another program holds the port: a TCP socket bound to it on all addresses cannot
// listen. A bind refused for lack of rights (a port below 1024) is not a port in use; a port
// left in TIME_WAIT is free.
bool TestPortInUse(int port);

// A database found: its folder (ending in "/") and the time of its "system" file.
struct TFoundDatabase {
    std::string folder;
    std::filesystem::file_time_type time;
};
// Inserts before the first entry with an older time, else at the end: newest first, equal
// times in the order found.
void AddDatabaseByAge(std::vector<TFoundDatabase>& list, TFoundDatabase found);

// The mount points of the local disks, in the mount table's order: network, pseudo, memory
// and optical file systems are left out, as are mount points that are not folders.
// mountTable: the text of /proc/self/mounts (tests give their own).
std::vector<std::string> LocalDiskRoots(const std::string& mountTable);
std::vector<std::string> LocalDiskRoots();

// Empties the folder: every file and folder below it is removed, the folder itself stays.
// Symbolic links are removed, never followed; folders of another file system are left alone;
// what cannot be removed is skipped.
void DeleteFolderContents(const std::string& folder);

class TFormMain : public QWidget {
public:
    enum TPage {
        PageCheck,       // 0 "Vorlix Check"
        PageExists,      // 1 "Vorlix Exists"
        PageServices,    // 2 "Services Check"
        PageServicesUse, // 3 "Services In Use"
        PageSearch,      // 4 "Database Search"
        PageFound,       // 5 "Database Found"
        PageStart,
        PageCount
    };

    // installFolder: the first argument. roots: the folders searched (the local disks when
    // empty); ports: the ports tested (the standard table when empty).
    explicit TFormMain(std::string installFolder, std::vector<std::string> roots = {},
                       std::vector<TServicePort> ports = {}, QWidget* parent = nullptr);

    int CurrentPage() const;
    void ShowPage(int page);

    void CheckRunning();
    void CheckPorts();
    void SearchAllDrives();
    void ApplyDatabaseChoice();
    // "&Show Console": asks a running server to show its console.
    void ShowConsole();

    // Whether a server's console event has a live receiver (or cannot be reached).
    static bool ServerRunning();

    const std::vector<TFoundDatabase>& Found() const { return m_found; }
    // Whether the program has ended (the window closed by the check itself or by Cancel).
    bool Ended() const { return m_ended; }
    // Called once when the program ends (the program body ends its event loop).
    std::function<void()> OnEnd;

    QStackedWidget* Notebook = nullptr;
    QPushButton* ButtonBack = nullptr;
    QPushButton* ButtonNext = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonShowConsole = nullptr;
    QListWidget* ListServices = nullptr;
    QLabel* LabelPath = nullptr;
    QWidget* Animation = nullptr;
    QListWidget* ListDatabases = nullptr;
    QLabel* LabelLastUsed = nullptr;
    QRadioButton* RadioUseExisting = nullptr;
    QRadioButton* RadioCreateNew = nullptr;
    QTimer* Timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPages();
    void ButtonBackClick();
    void ButtonNextClick();
    void ButtonCancelClick();
    void TimerTimer();
    void ListDatabasesClick();
    bool AskCancelSearch();
    void EndProgram();
    void SearchRoot(const std::string& root);
    void SearchFolder(const std::string& folder, dev_t device);
    void ShowExamined(bool force);

    std::string m_installFolder;
    std::vector<std::string> m_roots;
    std::vector<TServicePort> m_ports;
    std::vector<TFoundDatabase> m_found;
    std::string m_examining;
    std::chrono::steady_clock::time_point m_shownAt;
    bool m_searching = false;
    bool m_asking = false;
    bool m_cancel = false;
    bool m_cancelledByBack = false;
    bool m_ended = false;
};

} // namespace vorlix::install
