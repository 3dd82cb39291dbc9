// consolelists.cpp - the console's list: the column header classes and their remembered layouts,
// what each tree node lists, the texts and pictures of every row, and the row queries of the
// object commands.
//
// Rows are never copied into the control: it asks for the cells it paints, and each answer is
// worked out then from the listed store, the connection list or the object rows.
#include "console/columncaptions.h"
#include "console/console.h"
#include "mail/outbox.h"
#include "mail/pop3rec.h"
#include "newsweb/crawler.h"
#include "newsweb/webcache.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/objtypes.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vorlix::console {
namespace {

// Decides what the console's list shows for the selected tree node and answers each cell as it is
// asked for. ShowNodeList turns the node's image number into a header class, LoadHeaderClass swaps
// the columns and sets m_listSource, and then a store is opened, m_rows is filled or the
// connections are counted before the row count is set. ListViewODGetItemInfo then sends each
// request to the answerer m_listSource names, and the row queries use that same path. Column
// layouts are kept per user in the registry and written back when another class is loaded.
constexpr const char* kHeaderClassesKey =
    "\\Software\\Falmere Technologies\\Vorlix!\\Console\\ColumnHeaderClasses\\";

// Column ids of the caption table.
enum : int {
    // Ids start at 1 because 0 means no known column, and because the row queries pass an id
    // negated in place of a column position, where 0 would be read as the first column. The ids
    // have to match what ColumnIdOfCaption returns.
    ciName = 1,
    ciMailbox = 2,
    ciFilename = 3,
    ciMailhost = 4,
    ciDescription = 5,
    ciFrom = 6,
    ciTo = 7,
    ciSubject = 8,
    ciDate = 9,
    ciTime = 10,
    ciDateTime = 11,
    ciSize = 12,
    ciConnectedTo = 13,
    ciVolRcvd = 14,
    ciVolSent = 15,
    ciMsgsRcvd = 16,
    ciMsgsSent = 17,
    ciLastLogin = 18,
    ciLastSend = 19,
    ciCreated = 20,
    ciSerial = 21,
    ciHost = 22,
    ciStatus = 23,
    ciLastCollection = 24,
    ciLastConnection = 25,
    ciPriority = 26,
    ciStorageTime = 27,
    ciAccount = 28,
    ciDelay = 29,
    ciOwner = 30,
    ciURL = 31,
    ciMailGroup = 32,
    ciLastAccess = 33,
    ciHitCount = 34,
};

struct TDefaultColumn {
    const char* Caption;
    int Width;
    // True sets the column's text to the right edge, false to the left. A centred column can only
    // come from a stored layout.
    bool Right;
};

struct THeaderClass {
    const char* Name;
    // A TViewStyle number from 0 to 3, in the order of the menu items in SetViewStyle, so 3 is the
    // details view.
    int Style;
    std::vector<TDefaultColumn> Columns;
};

const std::vector<TDefaultColumn> kMessageColumns = {
    {"From", 150, false}, {"Subject", 250, false}, {"Date/Time", 80, true}, {"Size", 80, true}};
const std::vector<TDefaultColumn> kOutboxColumns = {{"To", 150, false},
                                                    {"From", 150, false},
                                                    {"Subject", 200, false},
                                                    {"Date/Time", 80, true},
                                                    {"Size", 80, true}};

// The position in this table is the header class number that other code writes as a literal, such
// as 4 for outbox or 15 for pop3account, so entries must not be moved or removed. Class 0 stands
// for nothing loaded yet. It shares the name default with class 1, but StoreHeaderClass skips
// class 0, so only class 1 writes that registry key.
const std::vector<THeaderClass>& HeaderClasses() {
    static const std::vector<THeaderClass> classes = {
        {"default", 3, {}},
        {"default", 0, {{"Name", 100, false}, {"Description", 200, false}}},
        {"mailgroup",
         3,
         {{"Mailbox", 80, false},
          {"Description", 200, false},
          {"Last Login", 80, true},
          {"Last Send", 80, true},
          {"Msgs Rcvd", 80, true},
          {"Msgs Sent", 80, true}}},
        {"mailbox", 3, kMessageColumns},
        {"outbox", 3, kOutboxColumns},
        {"newsgroup", 3, kMessageColumns},
        {"newsout", 3, kOutboxColumns},
        {"fingerclients",
         3,
         {{"Account", 150, false}, {"Date/Time", 80, true}, {"Size", 80, true}}},
        {"postmaster", 3, kMessageColumns},
        {"mailinglist", 3, kMessageColumns},
        {"archive", 3, kMessageColumns},
        {"connections",
         3,
         {{"Name", 150, false},
          {"Connected To", 150, false},
          {"Status", 250, false},
          {"Time", 80, true}}},
        {"newsgroups",
         3,
         {{"Name", 150, false},
          {"Created", 90, true},
          {"Last Collection", 90, true},
          {"Storage Time", 80, true},
          {"Priority", 80, false}}},
        {"newshosts",
         3,
         {{"Name", 150, false}, {"Last Connection", 90, true}, {"Account", 150, false}}},
        {"pop3",
         3,
         {{"Account", 150, false}, {"Last Collection", 90, true}, {"Status", 150, false}}},
        {"pop3account",
         3,
         {{"Filename", 150, false},
          {"From", 150, false},
          {"Subject", 250, false},
          {"Size", 80, true},
          {"Status", 100, false}}},
        {"webcrawler",
         3,
         {{"URL", 250, false},
          {"Size", 90, true},
          {"Date/Time", 100, true},
          {"Last Access", 100, true}}},
        {"webcrawlers",
         3,
         {{"Name", 100, false}, {"Description", 200, false}, {"URL", 200, false}}},
        {"users", 3, {{"Name", 100, false}, {"Description", 300, false}}},
        {"user",
         3,
         {{"Mailbox", 100, false}, {"Description", 200, false}, {"Mail Group", 100, false}}},
    };
    return classes;
}

// Tells the classes whose rows are entries of a message store. Class 7 falls in the middle of the
// range but lists finger accounts from m_rows, so it is left out. LoadHeaderClass uses the answer
// to set the list source, and GetCurrentObjectName to pick the column that names a row.
bool IsStoreClass(int headerClass) {
    return (headerClass >= 3 && headerClass <= 6) || (headerClass >= 8 && headerClass <= 10) ||
           headerClass == 15;
}

// Builds the place text for log lines. A format may use fewer than three numbers, as the surplus
// arguments are ignored, and a text longer than 127 characters is cut.
std::string Place(const char* format, int a, int b, int c) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The text split at the separator into at most limit fields (the last keeps the rest).
std::vector<std::string> SplitFields(const std::string& text, char separator, std::size_t limit) {
    // With limit 2, "a|b|c" becomes "a" and "b|c". Two separators in a row give an empty field
    // between them, so later fields keep their numbers, and an empty text gives one empty field.
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The one added here keeps a place for the remainder that is pushed after the loop.
    while (fields.size() + 1 < limit) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos)
            break;
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// Fields are counted from 1, and a number past the end gives an empty text, so a short description
// needs no length check by the callers.
std::string Field(const std::vector<std::string>& fields, std::size_t number) {
    return number >= 1 && number <= fields.size() ? fields[number - 1] : std::string();
}

// The number kept in the registry: 0 left, 1 right, 2 centred. AlignmentOfNumber reads it back, so
// the two must change together or stored layouts come back with other alignments.
int AlignmentNumber(Qt::Alignment alignment) {
    if ((alignment & Qt::AlignRight) != 0)
        return 1;
    if ((alignment & Qt::AlignHCenter) != 0)
        return 2;
    return 0;
}

Qt::Alignment AlignmentOfNumber(int number) {
    switch (number) {
    case 1:
        return Qt::AlignRight;
    case 2:
        return Qt::AlignHCenter;
    // An unknown number becomes left alignment and does not reject the stored layout.
    default:
        return Qt::AlignLeft;
    }
}

// The POP3 collector's entry bits as their tags.
std::string POP3StatusText(std::int32_t attribute) {
    // Each set bit adds its tag with a leading comma and blank, and the first two characters are
    // cut off at the end. An entry that is both retrieved and marked for deletion gives ",
    // Fetched, Delete" and so "Fetched, Delete".
    std::string text;
    if ((attribute & mail::kPOP3Retrieved) != 0)
        text += ", Fetched";
    if ((attribute & mail::kPOP3ToRetrieve) != 0)
        text += ", Download";
    if ((attribute & mail::kPOP3Deleted) != 0)
        text += ", Erased";
    if ((attribute & mail::kPOP3ToDelete) != 0)
        text += ", Delete";
    return text.empty() ? text : text.substr(2);
}

} // namespace

// ---- header classes ----------------------------------------------------------------------------

std::string TFormConsole::GetHeaderClassName(int headerClass) {
    // A number outside the table gets the name default, so HeaderClassKey still yields a key.
    const auto& classes = HeaderClasses();
    if (headerClass < 0 || headerClass >= static_cast<int>(classes.size()))
        return "default";
    return classes[static_cast<std::size_t>(headerClass)].Name;
}

std::string TFormConsole::HeaderClassKey(int headerClass) {
    return kHeaderClassesKey + GetHeaderClassName(headerClass);
}

void TFormConsole::SetViewStyle(int style) {
    const std::array<QAction*, 4> items = {MLargeIcons, MSmallIcons, MList, MDetails};
    // The style may come straight from the registry. Anything outside 0 to 3 becomes the details
    // view before it is used as an array index and cast to TViewStyle.
    if (style < 0 || style > 3)
        style = 3;
    if (QAction* item = items[static_cast<std::size_t>(style)])
        item->setChecked(true);
    ListView->SetViewStyle(static_cast<TViewStyle>(style));
}

// Appends the built-in columns without clearing the list, so the caller has to empty it first, as
// LoadHeaderClass does. A number outside the table changes nothing.
void TFormConsole::ApplyDefaultLayout(int headerClass) {
    const auto& classes = HeaderClasses();
    if (headerClass < 0 || headerClass >= static_cast<int>(classes.size()))
        return;
    const THeaderClass& defaults = classes[static_cast<std::size_t>(headerClass)];
    SetViewStyle(defaults.Style);
    for (const TDefaultColumn& column : defaults.Columns)
        ListView->Columns().Add(column.Caption, column.Width,
                                column.Right ? Qt::AlignRight : Qt::AlignLeft);
}

// Adds columns to the list while it reads, and throws on the first value that does not fit. The
// columns added until then stay, so the caller has to clear them before it falls back on the
// defaults.
void TFormConsole::ReadHeaderClass(int headerClass) {
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    // A class whose layout was never stored is an ordinary case: it gets the defaults and no log
    // line.
    if (!registry.OpenKeyReadOnly(HeaderClassKey(headerClass)) ||
        !registry.ValueExists("Columns")) {
        ApplyDefaultLayout(headerClass);
        return;
    }
    const int count = registry.ReadInteger("Columns");
    // The order array has room for one entry per caption, and no caption shows twice.
    if (count < 1 || count > kColumnCaptionCount)
        throw std::runtime_error("Invalid column count");
    SetViewStyle(registry.ReadInteger("Style"));
    std::vector<std::string> captions;
    for (int i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        const int alignment = registry.ReadInteger("Alignment" + index);
        const int width = registry.ReadInteger("Width" + index);
        if (!registry.ValueExists("Caption" + index))
            throw std::runtime_error("Missing caption " + index);
        const std::string caption = registry.ReadString("Caption" + index);
        // Captions are compared by column id, so two spellings of one column also count as
        // duplicates. Captions without an id have only their text to compare.
        for (const std::string& seen : captions)
            if (ColumnIdOfCaption(seen) == ColumnIdOfCaption(caption) &&
                (ColumnIdOfCaption(caption) > 0 || seen == caption))
                throw std::runtime_error("Duplicate column " + caption);
        captions.push_back(caption);
        ListView->Columns().Add(caption, width, AlignmentOfNumber(alignment));
    }
    const std::vector<std::uint8_t> bytes = registry.ReadBinaryData("ColumnOrder");
    // Each position takes four bytes, so three columns need exactly 12.
    if (bytes.size() != static_cast<std::size_t>(count) * 4)
        throw std::runtime_error("Invalid column order");
    std::vector<int> order;
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        // The low byte comes first, the way StoreHeaderClass writes it, so 02 00 00 00 is column
        // 2.
        const auto value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
            static_cast<std::uint32_t>(bytes[at + 3]) << 24);
        // Exactly count values, each in range and none repeated, can only be a rearrangement of
        // all columns. For three columns 2, 0, 1 passes, while 2, 2, 1 would leave column 0
        // without a position.
        if (value < 0 || value >= count || seen[static_cast<std::size_t>(value)])
            throw std::runtime_error("Invalid column order");
        seen[static_cast<std::size_t>(value)] = true;
        order.push_back(value);
    }
    ListView->SetColumnOrder(order);
}

void TFormConsole::LoadHeaderClass(int headerClass) {
    // Choosing another node of the same class keeps the columns as they are on screen, with widths
    // and order the user has changed but that are not stored yet.
    if (headerClass == m_headerClass)
        return;
    // The old layout has to be stored before anything else changes: StoreHeaderClass takes its key
    // from m_headerClass and its values from the columns still in the control.
    if (m_headerClass != 0)
        StoreHeaderClass();
    // One bracket: the control rebuilds its columns once.
    const bool updates = ListView->updatesEnabled();
    ListView->setUpdatesEnabled(false);
    // The list is emptied while the old source is still set, so no row is left to be asked for
    // while columns and source belong to different classes.
    SetRowCount(0, 0);
    m_headerClass = headerClass;
    // This choice decides which method answers for the cells. Class 11 reads the live connection
    // list, store classes read m_directory, and the rest read m_rows.
    m_listSource = IsStoreClass(headerClass) ? lsDirectory
                   : headerClass == 11       ? lsThreads
                                             : lsObjects;
    ListView->Columns().Clear();
    try {
        ReadHeaderClass(headerClass);
    } catch (const std::exception& error) {
        // The failed read may have added some columns already, and the defaults would otherwise be
        // appended behind them.
        ListView->Columns().Clear();
        ApplyDefaultLayout(headerClass);
        runtime::LogException(error, Place("TFormConsole.LoadHeaderClass(%d)", headerClass, 0, 0));
    }
    // Goes back to the earlier state rather than to true, so a caller that had already switched
    // updates off keeps them off.
    ListView->setUpdatesEnabled(updates);
}

void TFormConsole::StoreHeaderClass() {
    if (m_headerClass == 0)
        return;
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        // A failure to store is thrown only as far as the handler below. It is logged, and the
        // switch to the new class goes on.
        if (!registry.OpenKey(HeaderClassKey(m_headerClass), true))
            throw std::runtime_error("Cannot open " + HeaderClassKey(m_headerClass));
        TVirtualListColumns& columns = ListView->Columns();
        registry.WriteInteger("Style", static_cast<int>(ListView->ViewStyle()));
        registry.WriteInteger("Columns", columns.Count());
        std::vector<std::uint8_t> bytes;
        // Writes each column number as four bytes, low byte first, the form ReadHeaderClass puts
        // together again.
        for (const int column : ListView->GetColumnOrder())
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(column) >> shift));
        registry.WriteBinaryData("ColumnOrder", bytes);
        // Values numbered beyond the present count may remain from a wider layout. They have no
        // effect, since reading stops at the stored Columns count.
        for (int i = 0; i < columns.Count(); ++i) {
            const TVirtualListColumn& column = columns.GetItem(i);
            const std::string index = std::to_string(i);
            registry.WriteString("Caption" + index, column.Caption);
            registry.WriteInteger("Width" + index, column.Width);
            registry.WriteInteger("Alignment" + index, AlignmentNumber(column.Alignment));
        }
    } catch (const std::exception& error) {
        runtime::LogException(error, "TFormConsole.StoreHeaderClass");
    }
}

// ---- the listed store --------------------------------------------------------------------------

void TFormConsole::OpenListDirectory(const std::string& path, bool volume) {
    // The store that is already listed stays open. Paths are compared without regard to ASCII
    // case, so a different spelling of the same path does not close and reopen it.
    if (m_directory != nullptr &&
        platform::LowerCaseAscii(m_listedPath) == platform::LowerCaseAscii(path))
        return;
    // The old store is let go before the new one is tried. If the path is empty, the database is
    // absent or the open fails, no store is listed and ShowNodeList shows zero rows.
    CloseListDirectory();
    if (path.empty())
        return;
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr)
        return;
    storage::TAFSDirectory* directory =
        volume ? database->OpenVolumeDirectory(path) : database->OpenFolderDirectory(path);
    if (directory == nullptr)
        return;
    directory->SetWatched(true);
    // The members are set only after a successful open, so m_directory, m_directoryOpened and
    // m_listedPath describe the same store. CloseListDirectory resets all three together.
    m_directory = directory;
    m_directoryOpened = true;
    m_listedPath = path;
}

void TFormConsole::CloseListDirectory() {
    if (m_directory == nullptr)
        return;
    storage::TAFSDatabase* database = storage::MessageDatabase();
    // After shut-down closed the store root its stores are gone: nothing is told.
    if (database != nullptr && m_directoryOpened) {
        // The outbox stays watched for the outgoing count.
        if (m_directory != m_watchedOutbox)
            m_directory->SetWatched(false);
        database->CloseDirectory(m_directory);
    }
    // The members are cleared even when the database is gone, so the pointer cannot be used after
    // its store.
    m_directory = nullptr;
    m_directoryOpened = false;
    m_listedPath.clear();
}

// ---- showing a node's list ---------------------------------------------------------------------

void TFormConsole::ReadCrawlerMap(const std::string& crawler) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr || crawler.empty())
        return;
    const std::string file = database->HostPath("crawlers\\" + crawler + ".map");
    // A job without a map file lists no rows and logs nothing.
    if (!platform::FileExists(file))
        return;
    // A reference on the job's site map keeps every crawler from rewriting the file meanwhile;
    // it is released whatever the read does.
    newsweb::OpenCrawlerMap(crawler);
    struct TMapReference {
        // The name is held by reference, which works because the crawler parameter outlives this
        // guard. The guard is declared after the map is opened and closes it on every way out,
        // including the return after a failed read.
        const std::string& Name;
        ~TMapReference() { newsweb::CloseCrawlerMap(Name); }
    } reference{crawler};
    std::string text;
    try {
        text = platform::ReadWholeFile(file);
    } catch (const std::exception& error) {
        runtime::LogException(error, "TFormConsole.ShowNodeList");
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed runs to the end of the text, and the next start then
        // lies past the end, which stops the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Only the part before the first blank is kept, so "index.html 120" becomes the row
        // "index.html". The cache lookup in ObjectRowInfo needs the bare name.
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos)
            line.erase(blank);
        TObjectRow row;
        row.Text = line;
        row.Kind = 73;
        m_rows.push_back(std::move(row));
    }
}

// Appends one row for each object below the node and relies on ShowNodeList having cleared m_rows.
// The image number chooses the source: tree children, a list in the server configuration, or a
// crawler's map. Rows keep a weak reference, so listing an object does not keep it alive, and
// ObjectRowInfo reads its fields afresh for each cell.
void TFormConsole::FillObjectRows(QTreeWidgetItem* node, int image) {
    storage::TConfig* config = runtime::ServerConfig();
    const std::string nodeText = node != nullptr ? node->text(0).toStdString() : std::string();
    auto add = [this](std::string text, int kind, std::shared_ptr<void> object) {
        TObjectRow row;
        row.Text = std::move(text);
        row.Kind = kind;
        // A row with a kind counts as having an object even when the object was not found.
        // GetRowType then answers 0 for it, rather than a type whose object cannot be read.
        row.HasObject = object != nullptr || kind != 0;
        row.Object = object;
        m_rows.push_back(std::move(row));
    };
    switch (image) {
    case 3:
    case 49:
        if (node == nullptr || config == nullptr)
            break;
        for (int i = 0; i < node->childCount(); ++i) {
            const QTreeWidgetItem* child = node->child(i);
            const int type = NodeImage(child);
            const std::string text = child->text(0).toStdString();
            if (type == 4 || type == 5 || type == 6 || type == 40) {
                // All four mailslot types are added as kind 4, and GetRowType asks the object
                // which one it is. The mailslot found is released once the row has its weak
                // reference. If none was found, the row is still added with the node's text.
                const auto mailslot = config->FindMailslot(text);
                add(text, 4, mailslot);
                if (mailslot != nullptr)
                    config->ReleaseMailslot(mailslot);
            } else if (type == 49) {
                const auto root = config->MailGroupRoot();
                add(text, 49, root != nullptr ? root->FindByName(text) : nullptr);
            }
        }
        break;
    case 11:
        // The local groups come first, as a host object of their own. The text stays empty because
        // ObjectRowInfo takes a host's name from the object, as it does for newsgroups.
        add({}, 50, m_localGroups);
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& host : objects.m_NewsHosts)
                    add({}, 50, host);
            });
        break;
    case 16:
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& finger : objects.m_FingerClients)
                    if (finger != nullptr && !finger->m_Account.empty())
                        add(finger->m_Account, 18, finger);
            });
        break;
    case 50:
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                // Newsgroups without a news host belong to the local node. For other nodes the
                // host name must equal the node's text, without regard to ASCII case.
                const bool local = nodeText == kLocalGroups;
                for (const auto& group : objects.m_Newsgroups) {
                    if (group == nullptr)
                        continue;
                    const bool mine = local ? group->m_NewsHost.empty()
                                            : platform::LowerCaseAscii(group->m_NewsHost) ==
                                                  platform::LowerCaseAscii(nodeText);
                    if (mine)
                        add({}, 12, group);
                }
            });
        break;
    case 54:
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& account : objects.m_POP3Accounts)
                    if (account != nullptr)
                        add(account->m_Account, 53, account);
            });
        break;
    case 71:
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& crawler : objects.m_Crawlers)
                    if (crawler != nullptr && !crawler->m_Name.empty())
                        add(crawler->m_Name, 72, crawler);
            });
        break;
    case 72:
        ReadCrawlerMap(nodeText);
        break;
    case 74:
        if (config != nullptr)
            config->WithObjects([&](const storage::TConfigObjects& objects) {
                for (const auto& user : objects.m_Users)
                    if (user != nullptr && !user->m_Name.empty())
                        add(user->m_Name, 75, user);
            });
        break;
    case 75: {
        const auto user = config != nullptr ? config->FindUser(nodeText) : nullptr;
        if (user == nullptr)
            break;
        for (const auto& mailslot : config->Mailslots()) {
            const int type = mailslot->ObjectType();
            // Ownership is matched by the user's id, not by name. Type 5 is left out, so such a
            // mailslot is not listed even when its owner id matches.
            if ((type == 4 || type == 40 || type == 6) && mailslot->UserOwner() == user->m_Id)
                add(mailslot->Name(), 4, mailslot);
        }
        break;
    }
    default:
        // Nodes without a list of their own show their children. These rows carry only text and
        // image number, so GetRowType returns the kind as it stands.
        if (node != nullptr)
            for (int i = 0; i < node->childCount(); ++i) {
                TObjectRow row;
                row.Text = node->child(i)->text(0).toStdString();
                row.Kind = NodeImage(node->child(i));
                m_rows.push_back(std::move(row));
            }
        break;
    }
}

// Maps the node's image number to a header class and a source. The order within each branch
// matters: the columns and source are set first, then the store or rows, and the row count last,
// so that the control asks only for rows that can be answered.
void TFormConsole::ShowNodeList() {
    m_rows.clear();
    // Labels start out read-only for each node, and only the branch for image 40 may lift this.
    ListView->SetReadOnly(true);
    QTreeWidgetItem* node = TreeView->currentItem();
    const int image = NodeImage(node);
    const std::string text = node != nullptr ? node->text(0).toStdString() : std::string();
    // The last argument picks OpenVolumeDirectory or OpenFolderDirectory. A node "sales" with
    // image 4 opens "mail\inbox\sales\" as a volume, while the outbox is opened as a folder. A
    // store that could not be opened gives a row count of 0.
    auto showStore = [&](int headerClass, const std::string& path, bool volume) {
        LoadHeaderClass(headerClass);
        OpenListDirectory(path, volume);
        SetRowCount(m_directory != nullptr ? m_directory->GetEntryCount() : 0, 0);
    };
    auto showObjects = [&](int headerClass) {
        LoadHeaderClass(headerClass);
        FillObjectRows(node, image);
        SetRowCount(static_cast<int>(m_rows.size()), 0);
    };
    switch (image) {
    case 3:
    case 49:
        showObjects(2);
        break;
    case 4:
        showStore(3, "mail\\inbox\\" + text + "\\", true);
        break;
    case 5:
        showStore(8, "mail\\inbox\\" + text + "\\", true);
        break;
    case 6:
        showStore(9, "mail\\inbox\\" + text + "\\", true);
        break;
    case 8:
        showStore(4, "mail\\outbox\\", false);
        break;
    case 11:
        showObjects(13);
        break;
    case 12:
        showStore(5, "news\\groups\\" + text + "\\", true);
        break;
    case 13:
        showStore(6, "news\\outbox\\", false);
        break;
    case 16:
        showObjects(7);
        break;
    case 20:
        // The connection list can change after this count is taken, so ConnectionRowInfo checks
        // the row again for each cell.
        LoadHeaderClass(11);
        SetRowCount(runtime::ThreadList().Count(), 0);
        break;
    case 40:
        // Loads the columns before the test below looks at the first of them. The default layout
        // begins with From, so labels become editable only once the user's layout has Filename in
        // first place.
        showStore(10, "mail\\inbox\\" + text + "\\", true);
        // Renaming works on the file name, so only a list that shows it may edit labels.
        ListView->SetReadOnly(ListView->Columns().Count() == 0 ||
                              ColumnIdOfCaption(ListView->Columns().GetItem(0).Caption) !=
                                  ciFilename);
        break;
    case 50:
        showObjects(12);
        break;
    case 53:
        showStore(15, "mail\\pop3\\" + text + "\\", true);
        break;
    case 54:
        showObjects(14);
        break;
    case 71:
        showObjects(17);
        break;
    case 72:
        showObjects(16);
        break;
    case 74:
        showObjects(18);
        break;
    case 75:
        showObjects(19);
        break;
    default:
        showObjects(1);
        break;
    }
}

// ---- answering the list view -------------------------------------------------------------------

void TFormConsole::ListViewODGetItemInfo(int item, int subItem, int mask, TODItemInfo& info) {
    // Leaves the answer as the caller prepared it, so during shut-down the row queries get an
    // empty text and image 0.
    if (runtime::ShuttingDown())
        return;
    try {
        if ((mask & imIndent) != 0)
            info.Indent = 0;
        int columnId = 0;
        // A negative value is a column id sent by the row queries, so -8 asks for the subject even
        // when that column is not shown. Zero and above are column positions, which are translated
        // through the caption.
        if (subItem < 0) {
            columnId = -subItem;
        } else if (subItem < ListView->Columns().Count()) {
            columnId = ColumnIdOfCaption(ListView->Columns().GetItem(subItem).Caption);
        }
        switch (m_listSource) {
        case lsDirectory:
            StoreRowInfo(item, columnId, mask, info);
            break;
        case lsThreads:
            ConnectionRowInfo(item, columnId, mask, info);
            break;
        default:
            ObjectRowInfo(item, columnId, mask, info);
            break;
        }
    } catch (const std::exception& error) {
        // The control asks while it paints, so an exception ends here as a log line and the cell
        // keeps whatever was filled in before it.
        runtime::LogException(error,
                              Place("TFormConsole.ListViewODGetItemInfo(it=%d, sit=%d, hc=%d)",
                                    item, subItem, m_headerClass));
    } catch (...) {
        runtime::LogCurrentException(
            Place("TFormConsole.ListViewODGetItemInfo(it=%d, sit=%d, hc=%d)", item, subItem,
                  m_headerClass));
    }
}

void TFormConsole::StoreRowInfo(int item, int columnId, int mask, TODItemInfo& info) {
    storage::TAFSEntryInfo entry{};
    // A missing store or a row that can no longer be read is answered from a zeroed entry, so a
    // failed read leaves no half-filled values.
    if (m_directory == nullptr || !m_directory->GetEntryInfo(item, entry))
        entry = storage::TAFSEntryInfo{};
    // The description holds sender, recipient and subject as fields 1 to 3. Field 4 only takes
    // part in choosing the picture, and field 5 is the size text used for entries below a POP3
    // account.
    const std::vector<std::string> fields = SplitFields(entry.Description, '|', 16);
    const std::string name = entry.Name;
    const std::size_t tilde = name.find('~');
    const int selected = NodeImage(TreeView->currentItem());
    if ((mask & imImage) != 0) {
        if (m_headerClass == 5 || m_headerClass == 6)
            info.Image = 14;
        else if (m_headerClass == 15)
            info.Image = 52;
        else
            info.Image = storage::MessageImageIndex(
                m_headerClass == 4, static_cast<std::uint32_t>(entry.Attribute), Field(fields, 4));
    }
    if ((mask & imText) == 0)
        return;
    switch (columnId) {
    case ciFilename:
        info.Text = name.substr(0, tilde);
        break;
    case ciMailhost:
    case ciHost:
        // The part after the tilde is the host with dots written as underscores. "m1~relay_local_"
        // gives the file name "m1" and the host "relay.local", with the dot from the last
        // underscore dropped. An entry without a tilde has no host and its whole name is the file
        // name.
        if (tilde != std::string::npos) {
            std::string host = name.substr(tilde + 1);
            std::replace(host.begin(), host.end(), '_', '.');
            if (!host.empty() && host.back() == '.')
                host.pop_back();
            info.Text = host;
        }
        break;
    case ciFrom:
        info.Text = Field(fields, 1);
        break;
    case ciTo:
        info.Text = Field(fields, 2);
        break;
    case ciSubject:
        info.Text = Field(fields, 3);
        break;
    case ciDate:
        info.Text = storage::FormatLocalDate(entry.Date);
        break;
    case ciTime:
        info.Text = storage::FormatLocalTime(entry.Date);
        break;
    case ciDateTime:
        info.Text = storage::ShortDateRelative(entry.Date);
        break;
    case ciSize:
        // Below a POP3 account the size comes from the description, elsewhere it is the size of
        // the stored entry.
        info.Text = selected == 53 ? Field(fields, 5) : std::to_string(entry.Size);
        break;
    case ciSerial:
        info.Text = std::to_string(entry.Number);
        break;
    case ciStatus:
        // The same attribute bits are worded differently for the outbox and for other stores, so
        // the selected node decides which reading applies.
        info.Text = selected == 8 ? mail::DeliveryStatusText(entry.Attribute)
                                  : POP3StatusText(entry.Attribute);
        break;
    case ciDelay:
        // The low 12 bits are minutes, and dividing by 1440 turns them into the days that dates
        // count in. Attribute 0x4000005A holds 90 minutes, which adds 0.0625 to the entry's date.
        // Without the flag bit the cell stays empty.
        if ((entry.Attribute & 0x40000000) != 0)
            info.Text = storage::ShortDateRelative(entry.Date + (entry.Attribute & 0xFFF) / 1440.0);
        break;
    default:
        break;
    }
}

void TFormConsole::ConnectionRowInfo(int item, int columnId, int mask, TODItemInfo& info) {
    runtime::TThreadListRecord record;
    // A connection may have ended since the rows were counted. Such a row is left blank until the
    // count is set again.
    if (item < 0 || item >= runtime::ThreadList().Count() ||
        !runtime::ThreadList().GetRecord(item, record))
        return;
    if ((mask & imImage) != 0)
        info.Image = record.state;
    if ((mask & imText) == 0)
        return;
    // The text before the first bar is the name and the rest is the status. The limit of 2 keeps
    // further bars inside the status.
    const std::vector<std::string> status = SplitFields(record.status, '|', 2);
    switch (columnId) {
    case ciName:
        info.Text = Field(status, 1);
        break;
    case ciStatus:
        info.Text = Field(status, 2);
        break;
    case ciConnectedTo:
        info.Text = record.peer;
        break;
    case ciDate:
        info.Text = storage::FormatLocalDate(record.startTime);
        break;
    case ciTime:
        info.Text = storage::FormatLocalTime(record.startTime);
        break;
    case ciDateTime:
        info.Text = storage::ShortDateRelative(record.startTime);
        break;
    default:
        break;
    }
}

int TFormConsole::GetRowType(int row) {
    // Type 0 means there is nothing to act on: the row is out of range, or its object no longer
    // exists.
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return 0;
    // Rows below a crawler are pages from its map and hold no object, so the selected node alone
    // gives their type.
    if (NodeImage(TreeView->currentItem()) == 72)
        return 73;
    const TObjectRow& entry = m_rows[static_cast<std::size_t>(row)];
    if (!entry.HasObject)
        return entry.Kind;
    const std::shared_ptr<void> object = entry.Object.lock();
    if (object == nullptr)
        return 0;
    // Kind 4 stands for several mailslot types. The object is asked each time, so picture and
    // commands follow its present type.
    if (entry.Kind == 4)
        return std::static_pointer_cast<storage::TConfigMailslot>(object)->ObjectType();
    return entry.Kind;
}

void TFormConsole::ObjectRowInfo(int item, int columnId, int mask, TODItemInfo& info) {
    if (item < 0 || item >= static_cast<int>(m_rows.size()))
        return;
    // The type doubles as the picture number, which is how GetRowImage can return an object's
    // type.
    const int type = GetRowType(item);
    if ((mask & imImage) != 0)
        info.Image = type;
    if ((mask & imText) == 0)
        return;
    // A reference and not a copy, because the page branch below stores its cache result in the
    // row.
    TObjectRow& row = m_rows[static_cast<std::size_t>(item)];
    // Held until the end of the call, so the object stays alive while its fields are read. The
    // pointer carries no type, so each cast below must name the class that FillObjectRows stored
    // under that kind.
    const std::shared_ptr<void> object = row.Object.lock();
    storage::TConfig* config = runtime::ServerConfig();
    std::string& text = info.Text;
    switch (type) {
    case 4:
    case 5:
    case 6:
    case 40: {
        const auto slot = std::static_pointer_cast<storage::TConfigMailslot>(object);
        std::int32_t owner = 0;
        std::int32_t group = 0;
        {
            // The switch reads the mailslot's fields under its own lock, so a text is not copied
            // while another holder of the lock changes it.
            std::lock_guard lock(slot->m_Lock);
            switch (columnId) {
            case ciMailbox:
                text = slot->m_Name;
                break;
            case ciDescription:
                text = slot->m_Description;
                break;
            case ciVolRcvd:
                text = std::to_string(slot->m_ReceivedVolume);
                break;
            case ciVolSent:
                text = std::to_string(slot->m_AccountingVolume);
                break;
            case ciMsgsRcvd:
                text = std::to_string(slot->m_ReceivedMessages);
                break;
            case ciMsgsSent:
                text = std::to_string(slot->m_AccountingMessages);
                break;
            case ciLastLogin:
                text = storage::ShortDateRelative(slot->m_LastLogin);
                break;
            case ciLastSend:
                text = storage::ShortDateRelative(slot->m_LastSend);
                break;
            case ciCreated:
                text = storage::ShortDateRelative(slot->m_Created);
                break;
            default:
                break;
            }
            // The two ids are copied under the lock and looked up after the block ends, so the
            // configuration is searched without holding the mailslot's lock.
            owner = slot->m_UserOwner;
            group = slot->m_MailGroup;
        }
        // An owner id that matches no user leaves the cell empty.
        if (columnId == ciOwner && config != nullptr) {
            if (const auto user = config->FindUserById(owner))
                text = user->m_Name;
        } else if (columnId == ciMailGroup && config != nullptr) {
            if (const auto root = config->MailGroupRoot())
                text = root->GetNameById(group);
        }
        break;
    }
    case 12: {
        const auto group = std::static_pointer_cast<storage::TConfigNewsgroup>(object);
        // Priority 1 reads High, 2 Normal and 3 Low, and any other number leaves the cell empty.
        // The storage time is shown as a bare number.
        if (columnId == ciName)
            text = group->m_Name;
        else if (columnId == ciCreated)
            text = storage::ShortDateRelative(group->m_Created);
        else if (columnId == ciLastCollection)
            text = storage::ShortDateRelative(group->m_LastCollection);
        else if (columnId == ciPriority)
            text = group->m_Priority == 1   ? "High"
                   : group->m_Priority == 2 ? "Normal"
                   : group->m_Priority == 3 ? "Low"
                                            : "";
        else if (columnId == ciStorageTime)
            text = std::to_string(group->m_StorageTime);
        break;
    }
    case 18: {
        const auto finger = std::static_pointer_cast<storage::TConfigFinger>(object);
        if (columnId == ciAccount)
            text = finger->m_Account;
        else if (columnId == ciDate)
            text = storage::FormatLocalDate(finger->m_LastFinger);
        else if (columnId == ciTime)
            text = storage::FormatLocalTime(finger->m_LastFinger);
        else if (columnId == ciDateTime)
            text = storage::ShortDateRelative(finger->m_LastFinger);
        else if (columnId == ciSize)
            text = std::to_string(finger->m_LastSize);
        break;
    }
    case 49: {
        const auto group = std::static_pointer_cast<storage::TMailGroup>(object);
        // Mail groups are listed next to mailboxes in the mailgroup class, so their name answers
        // for the Mailbox column. The Name column would give nothing here.
        if (columnId == ciMailbox)
            text = group->m_Name;
        else if (columnId == ciDescription)
            text = group->m_Description;
        break;
    }
    case 50: {
        const auto host = std::static_pointer_cast<storage::TConfigNewsHost>(object);
        if (columnId == ciName)
            text = host->m_Name;
        else if (columnId == ciLastConnection)
            text = storage::ShortDateRelative(host->m_LastCollection);
        else if (columnId == ciAccount)
            text = host->m_Username;
        break;
    }
    case 53: {
        const auto account = std::static_pointer_cast<storage::TConfigPOP3>(object);
        // Delivery and status texts are worked out by the account on each request, while the other
        // cells come straight from its fields.
        if (columnId == ciDescription)
            text = account->GetDeliveryText();
        else if (columnId == ciStatus)
            text = account->GetStatusText();
        else if (columnId == ciLastCollection)
            text = storage::ShortDateRelative(account->m_LastCollection);
        else if (columnId == ciAccount)
            text = account->m_Account;
        break;
    }
    case 72: {
        const auto crawler = std::static_pointer_cast<storage::TConfigCrawler>(object);
        if (columnId == ciName)
            text = crawler->m_Name;
        else if (columnId == ciDescription)
            text = crawler->m_Description;
        else if (columnId == ciURL)
            text = crawler->m_RootURL;
        break;
    }
    case 73: {
        // Looked up in the web cache once per listing.
        if (!row.LookedUp) {
            // Set before the lookup, so a lookup that throws is not tried and logged again for
            // each cell painted.
            row.LookedUp = true;
            newsweb::TCacheFileInfo file;
            newsweb::TWebCache* cache = newsweb::WebCache();
            bool cached = false;
            // Caught here rather than in ListViewODGetItemInfo, so a failed lookup still ends in
            // the dashes below and the row keeps its URL.
            try {
                cached = cache != nullptr && cache->GetFileInfo(row.Text, file);
            } catch (const std::exception& error) {
                runtime::LogException(error, Place("TFormConsole.ListViewODGetItemInfo(it=%d, "
                                                   "sit=%d, hc=%d)",
                                                   item, -columnId, m_headerClass));
            }
            if (cached) {
                char numbers[64];
                std::snprintf(numbers, sizeof numbers, "%lld", static_cast<long long>(file.Size));
                // The results are appended to the URL as fields 2 to 7: size, short date, date,
                // time, last access and use count. The switch below reads them by those numbers,
                // so both must change together.
                row.Text += std::string("|") + numbers + "|" +
                            storage::ShortDateRelative(file.Cached) + "|" +
                            storage::FormatLocalDate(file.Cached) + "|" +
                            storage::FormatLocalTime(file.Cached) + "|" +
                            storage::ShortDateRelative(file.LastAccess) + "|" +
                            std::to_string(file.UseCount);
            } else {
                // A page that is not in the cache shows a dash in each of fields 2 to 7.
                row.Text += "|-|-|-|-|-|-|-";
            }
        }
        const std::vector<std::string> fields = SplitFields(row.Text + "|||||||", '|', 64);
        switch (columnId) {
        case ciURL:
            text = Field(fields, 1);
            break;
        case ciSize:
            text = Field(fields, 2);
            break;
        case ciDateTime:
            text = Field(fields, 3);
            break;
        case ciDate:
            text = Field(fields, 4);
            break;
        case ciTime:
            text = Field(fields, 5);
            break;
        case ciLastAccess:
            text = Field(fields, 6);
            break;
        case ciHitCount:
            text = Field(fields, 7);
            break;
        default:
            break;
        }
        break;
    }
    case 75: {
        const auto user = std::static_pointer_cast<storage::TConfigUser>(object);
        // The name comes from the text taken when the list was filled, the description from the
        // user as it is now.
        if (columnId == ciName)
            text = row.Text;
        else if (columnId == ciDescription)
            text = user->m_Description;
        break;
    }
    default:
        // Rows whose object has gone also end here with type 0. They keep the name text they were
        // given and get no description, since there is no type to word one from.
        if (columnId == ciName)
            text = row.Text;
        else if (columnId == ciDescription && type != 0 && config != nullptr)
            text = storage::ObjectCaption(*config, type, row.Text);
        break;
    }
}

// ---- row queries -------------------------------------------------------------------------------

std::string TFormConsole::GetRowColumnText(int row, int columnId) {
    TODItemInfo info;
    // The negated id makes the answer independent of which columns are shown and in what order. An
    // id must be at least 1, because 0 would ask for the first column.
    ListViewODGetItemInfo(row, -columnId, imText, info);
    return info.Text;
}

int TFormConsole::GetRowImage(int row) {
    TODItemInfo info;
    // Set beforehand so that a row nobody answers for gives 0. A negative number from an answerer
    // is turned into 0 as well, and callers take 0 for no object.
    info.Image = 0;
    ListViewODGetItemInfo(row, -ciName, imImage, info);
    return info.Image < 0 ? 0 : info.Image;
}

std::string TFormConsole::GetRowEntryName(int row) {
    std::string name = GetRowColumnText(row, ciFilename);
    // Only the two outgoing stores, 4 and 6, keep a host in the entry name, and StoreRowInfo has
    // cut it off the file name. It is joined again behind a tilde after SafeFileName, since the
    // host text shown has dots where the entry has underscores.
    if (m_headerClass == 4 || m_headerClass == 6) {
        const std::string host = GetRowColumnText(row, m_headerClass == 4 ? ciMailhost : ciHost);
        if (!host.empty())
            name += "~" + storage::SafeFileName(host);
    }
    return name;
}

bool TFormConsole::ListHasFocus() const {
    // Qt's focusWidget on the form gives the child that holds the form's focus, even while another
    // window is active. The list counts as focused when a widget inside it, such as a label
    // editor, has the focus.
    const QWidget* focus = focusWidget();
    return focus != nullptr && (focus == ListView || ListView->isAncestorOf(focus));
}

bool TFormConsole::TreeHasFocus() const {
    const QWidget* focus = focusWidget();
    return focus != nullptr && (focus == TreeView || TreeView->isAncestorOf(focus));
}

std::string TFormConsole::GetCurrentObjectName() {
    // The tree is asked first, so a selected row does not count while the focus is on a node.
    if (TreeHasFocus()) {
        const QTreeWidgetItem* node = TreeView->currentItem();
        return node != nullptr ? node->text(0).toStdString() : std::string();
    }
    if (!ListHasFocus())
        return {};
    // The focused row wins over the selection. If no row has the focus, the first selected one is
    // used, and GetCurrentObjectType follows the same rule so that name and type belong to one
    // row.
    int row = ListView->GetFocused();
    if (row < 0)
        row = ListView->GetFirstSelected();
    if (row < 0)
        return {};
    // Which column names the object depends on the class: Mailbox for mail groups and a user's
    // mailboxes, Filename for stores, Account for finger and POP3 accounts, and Name for the rest.
    int columnId = ciName;
    if (m_headerClass == 2 || m_headerClass == 19)
        columnId = ciMailbox;
    else if (IsStoreClass(m_headerClass))
        columnId = ciFilename;
    else if (m_headerClass == 7 || m_headerClass == 14)
        columnId = ciAccount;
    std::string name = GetRowColumnText(row, columnId);
    if (m_headerClass == 4 || m_headerClass == 6) {
        const std::string host = GetRowColumnText(row, m_headerClass == 4 ? ciMailhost : ciHost);
        // The host is added as it is shown, dots included, whereas GetRowEntryName passes it
        // through SafeFileName. The two results can therefore differ for the same row.
        if (!host.empty())
            name += "~" + host;
    }
    return name;
}

int TFormConsole::GetCurrentObjectType() {
    if (TreeHasFocus())
        return NodeImage(TreeView->currentItem());
    if (!ListHasFocus())
        return 0;
    int row = ListView->GetFocused();
    if (row < 0)
        row = ListView->GetFirstSelected();
    // For object rows the picture number is the type. For message rows and connections it is the
    // number of the picture shown.
    return row < 0 ? 0 : GetRowImage(row);
}

void TFormConsole::ListViewChange() {
    UpdateObjectMenus(GetCurrentObjectType());
    // The hook is optional and runs after the console's own menus are set, so what it changes
    // stands.
    if (OnObjectMenus)
        OnObjectMenus(GetCurrentObjectType());
    UpdateStatusBar(sbObjects);
}

void TFormConsole::ListViewEnter() {
    // Moving the focus into the list changes which object the commands apply to even when the
    // selection stays the same, so the menus are set again here. The status bar is left to
    // ListViewChange.
    UpdateObjectMenus(GetCurrentObjectType());
    if (OnObjectMenus)
        OnObjectMenus(GetCurrentObjectType());
}

} // namespace vorlix::console
