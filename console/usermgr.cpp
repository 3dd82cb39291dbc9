// usermgr.cpp - the user manager.
#include "console/usermgr.h"

#include "console/dialogkit.h"
#include "console/helppages.h"
#include "console/openwindows.h"
#include "console/propdialog.h"
#include "console/puser.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace vorlix::console {

using namespace kit;

namespace {

// A row holds its user.
class TUserRow final : public QTreeWidgetItem {
public:
    // The row shares ownership, so its user stays alive while the row exists, even once the
    // configuration has let go of it.
    explicit TUserRow(std::shared_ptr<storage::TConfigUser> user) : m_user(std::move(user)) {}
    std::shared_ptr<storage::TConfigUser> m_user;
};

} // namespace

TFormUsers::TFormUsers(storage::TConfig& config, QWidget* parent)
    : QDialog(parent), m_config(config), m_editor(EditUserProperties) {
    setObjectName(QStringLiteral("FormUsers"));
    setWindowTitle(QStringLiteral("User Manager"));
    setModal(true);
    // ButtonHelpClick reads this tag back to choose the help page.
    SetTag(this, kHelpContext);

    ListViewUsers = ListView("ListViewUsers", {{"Username", 120}, {"Description", 225}});
    // Several rows can be selected for Remove; Copy and Properties work on the current row only.
    ListViewUsers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows must keep the order of the configuration's list, because ButtonRemoveClick takes row 0
    // for the administrator.
    ListViewUsers->setSortingEnabled(false);
    ButtonAdd = Button("ButtonAdd", "&Add");
    ButtonCopy = Button("ButtonCopy", "&Copy");
    ButtonRemove = Button("ButtonRemove", "&Remove");
    ButtonProperties = Button("ButtonProperties", "&Properties");
    ButtonGuests = Button("ButtonGuests", "&Guests");
    ButtonDone = Button("ButtonDone", "&Done");
    ButtonHelp = Button("ButtonHelp", "&Help");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button :
         {ButtonAdd, ButtonCopy, ButtonRemove, ButtonProperties, ButtonGuests})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(ButtonDone);
    buttons->addWidget(ButtonHelp);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ListViewUsers, 1);
    layout->addLayout(buttons);
    resize(480, 300);

    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonCopy, &QPushButton::clicked, this, [this] { ButtonCopyClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonGuests, &QPushButton::clicked, this, [this] { ButtonGuestsClick(); });
    // Only closes the window: additions and removals are made in the configuration at once, so
    // there is nothing left to write or to take back.
    connect(ButtonDone, &QPushButton::clicked, this, [this] { accept(); });
    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    connect(ListViewUsers, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonPropertiesClick(); });
    // Comes after all captions are set, as it works on the finished window.
    ReplaceProductName(this);
    platform::ui::RestoreListViewColumns(ListViewUsers);
    FillUsers();
}

TFormUsers::~TFormUsers() {
    // Must run while the list still exists; the base class deletes it after this body.
    platform::ui::SaveListViewColumnsQuietly(ListViewUsers);
    // Repeated from hideEvent, because a hide during the base class's destruction no longer
    // reaches this class's override.
    UnregisterOpenWindow(this);
}

void TFormUsers::showEvent(QShowEvent* event) {
    RegisterOpenWindow(this);
    QDialog::showEvent(event);
}

void TFormUsers::hideEvent(QHideEvent* event) {
    UnregisterOpenWindow(this);
    QDialog::hideEvent(event);
}

void TFormUsers::FillUsers() {
    ListViewUsers->clear();
    // The lambda returns the list by value, so the rows are built after WithObjects has returned
    // and RefreshRow can take the configuration's lock for each of them.
    const auto users = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_Users; });
    for (const auto& user : users)
        AddRow(user);
}

QTreeWidgetItem* TFormUsers::AddRow(const std::shared_ptr<storage::TConfigUser>& user) {
    auto* row = new TUserRow(user);
    // The tree owns the row from here on; deleting the row also takes it out of the tree.
    ListViewUsers->addTopLevelItem(row);
    RefreshRow(row);
    return row;
}

void TFormUsers::RefreshRow(QTreeWidgetItem* row) {
    const auto user = UserOfRow(row);
    if (!user)
        return;
    std::string name;
    std::string description;
    {
        // Held only while the two strings are copied; the widgets are updated after it is
        // released.
        std::lock_guard lock(m_config.Lock());
        name = user->m_Name;
        description = user->m_Description;
    }
    row->setText(0, QString::fromStdString(name));
    row->setText(1, QString::fromStdString(description));
}

std::shared_ptr<storage::TConfigUser> TFormUsers::UserOfRow(const QTreeWidgetItem* row) const {
    // The cast gives null for a null row too, so callers may pass currentItem() unchecked and need
    // only test the user.
    const auto* userRow = dynamic_cast<const TUserRow*>(row);
    return userRow != nullptr ? userRow->m_user : nullptr;
}

void TFormUsers::AddThroughDialog(const std::shared_ptr<storage::TConfigUser>& user) {
    // The dialog edits the user before the configuration knows it, so cancelling leaves nothing to
    // undo.
    if (!m_editor(*user))
        return; // the user was never listed: it goes with its last reference
    m_config.AddUser(user);
    QTreeWidgetItem* row = AddRow(user);
    // Leaves the new row as the only selected one, ready for Copy or Properties.
    ListViewUsers->clearSelection();
    ListViewUsers->setCurrentItem(row);
}

void TFormUsers::ButtonAddClick() {
    AddThroughDialog(std::make_shared<storage::TConfigUser>());
}

void TFormUsers::ButtonCopyClick() {
    const auto source = UserOfRow(ListViewUsers->currentItem());
    if (!source)
        return;
    // A copy keeps description, password, newsgroups and preferences; no name, no home-page
    // folder, no privileges, and (once added) an id of its own.
    auto copy = std::make_shared<storage::TConfigUser>(m_config.CopyUser(*source));
    copy->m_Name.clear();
    copy->m_Homepages.clear();
    copy->m_Privileges = 0;
    copy->m_Id = storage::TConfigUser::NewUserId();
    AddThroughDialog(copy);
}

void TFormUsers::ButtonRemoveClick() {
    const QList<QTreeWidgetItem*> selected = ListViewUsers->selectedItems();
    if (selected.isEmpty())
        return;
    // One protected row stops the whole removal: with rows 0 and 3 selected, neither is deleted.
    if (selected.contains(ListViewUsers->topLevelItem(0))) {
        platform::ui::ShowError(kCannotDeleteAdministrator);
        return;
    }
    if (platform::ui::Confirm(kDeleteSelectedUsers) != platform::ui::mrYes)
        return;
    // From the last row to the first.
    std::vector<QTreeWidgetItem*> rows(selected.begin(), selected.end());
    // The order of selectedItems() need not be that of the rows. Rows 2, 5 and 3 are sorted to 5,
    // 3, 2, so a deletion does not shift the rows still to come.
    std::sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return ListViewUsers->indexOfTopLevelItem(a) > ListViewUsers->indexOfTopLevelItem(b);
    });
    for (QTreeWidgetItem* row : rows) {
        // The user is read from the row, so this has to come before the row is deleted.
        m_config.RemoveUser(UserOfRow(row));
        delete row;
    }
}

void TFormUsers::ButtonPropertiesClick() {
    // Also reached by a double click. Without a current row UserOfRow gives null and nothing
    // opens.
    QTreeWidgetItem* row = ListViewUsers->currentItem();
    const auto user = UserOfRow(row);
    if (!user)
        return;
    // The dialog works on the configuration's own user, not on a copy; after OK only the row's
    // texts need renewing.
    if (m_editor(*user))
        RefreshRow(row);
}

void TFormUsers::ButtonGuestsClick() {
    // The guest comes from the configuration and not from a row, so no row is refreshed. Without a
    // guest user the button does nothing.
    if (const auto guest = m_config.GuestUser())
        m_editor(*guest);
}

void TFormUsers::ButtonHelpClick() {
    ShowWindowHelp(this, TagOf(this));
}

void ShowUserManager() {
    // Without a server configuration there is nothing to edit, and no window opens.
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    auto form = std::make_unique<TFormUsers>(*config);
    // Returns when the window is closed; the form is then destroyed, which saves its column
    // widths.
    form->exec();
}

} // namespace vorlix::console
