// pnhost.cpp - the news host dialog.
#include "console/pnhost.h"

#include "console/dialogkit.h"
#include "platform/ui/controls.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QTabBar>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

using kit::Named;
using kit::Number;
using kit::Row;

// Converts from UTF-8, the encoding toStdString produces in ApplySettings, so text the user leaves
// alone is written back the same.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The form keeps a reference to the host and ApplySettings writes straight into it, so the host
// must outlive the form. EditNewsHost passes a private copy for this reason.
TFormPropertiesNewsHost::TFormPropertiesNewsHost(storage::TConfigNewsHost& host, QWidget* parent)
    : TPropertyDialog(parent), m_host(host) {
    setObjectName(QStringLiteral("FormPropertiesNewsHost"));
    setWindowTitle(QStringLiteral("News Server Properties"));

    PageControl = Named(new QTabWidget(this), "PageControl");

    auto* server = Named(new QWidget, "TabSheetServer");
    CheckActive = Named(new QCheckBox(QStringLiteral("Enable collection/posting for this group")),
                        "CheckActive");
    EditHostName = Named(new QLineEdit, "EditHostName");
    CheckRetrieveList = Named(new QCheckBox(QStringLiteral("&Retrieve a full list of news groups")),
                              "CheckRetrieveList");
    CheckLAN = Named(new QCheckBox(QStringLiteral("Local Area Network")), "CheckLAN");
    EditFrequency = Number("EditFrequency", 5, 99999);
    LabelStatus = Named(new QLabel, "LabelStatus");
    auto* serverLayout = new QVBoxLayout(server);
    serverLayout->addWidget(CheckActive);
    serverLayout->addWidget(new QLabel(QStringLiteral("News Server")));
    serverLayout->addWidget(EditHostName);
    serverLayout->addWidget(CheckRetrieveList);
    serverLayout->addWidget(CheckLAN);
    serverLayout->addLayout(Row({new QLabel(QStringLiteral("Collect news every")), EditFrequency,
                                 new QLabel(QStringLiteral("Minutes"))}));
    serverLayout->addStretch();
    serverLayout->addWidget(LabelStatus);
    PageControl->addTab(server, QStringLiteral("News Server Properties"));

    auto* connection = Named(new QWidget, "TabSheetConnection");
    RadioNoAuthorisation =
        Named(new QRadioButton(QStringLiteral("No Authorisation for this server")),
              "RadioNoAuthorisation");
    RadioAccountAuthorisation =
        Named(new QRadioButton(QStringLiteral("Account/Password Authentication")),
              "RadioAccountAuthorisation");
    // The group is not kept in a member; LoadSettings reaches it through RadioNoAuthorisation.
    auto* group = new QButtonGroup(this);
    group->addButton(RadioNoAuthorisation);
    group->addButton(RadioAccountAuthorisation);
    EditAccount = Named(new QLineEdit, "EditAccount");
    EditPassword = Named(new QLineEdit, "EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    EditConnections = Number("EditConnections", 1, 10);
    EditAttempts = Number("EditAttempts", 1, 15);
    ComboCollection = Named(new QComboBox, "ComboCollection");
    // The position in this list is the value stored in m_CollectionMethod: 0 is NEWNEWS, 1 XHDR, 2
    // XOVER and 3 GROUP. Reordering the entries would change the meaning of hosts already
    // configured, so new ones belong at the end.
    ComboCollection->addItems({QStringLiteral("NEWNEWS"), QStringLiteral("XHDR"),
                               QStringLiteral("XOVER"), QStringLiteral("GROUP")});
    auto* connectionLayout = new QVBoxLayout(connection);
    connectionLayout->addWidget(RadioNoAuthorisation);
    connectionLayout->addWidget(RadioAccountAuthorisation);
    auto* account = new QFormLayout;
    account->addRow(QStringLiteral("Account"), EditAccount);
    account->addRow(QStringLiteral("Password"), EditPassword);
    connectionLayout->addLayout(account);
    auto* numbers = new QFormLayout;
    numbers->addRow(QStringLiteral("Number of parallel connections"), EditConnections);
    numbers->addRow(QStringLiteral("Number of connection attempts"), EditAttempts);
    numbers->addRow(QStringLiteral("Collection Method"), ComboCollection);
    connectionLayout->addLayout(numbers);
    connectionLayout->addStretch();
    PageControl->addTab(connection, QStringLiteral("Connection Properties"));
    // Both page captions in full: the dialog is made wide enough for them.
    PageControl->tabBar()->setUsesScrollButtons(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    // Connected to clicked, which only the user's action sends; setChecked does not. The casts
    // give the braced list a single element type, without which the loop would not compile.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(CheckActive),
                                    static_cast<QAbstractButton*>(RadioNoAuthorisation),
                                    static_cast<QAbstractButton*>(RadioAccountAuthorisation)})
        connect(button, &QAbstractButton::clicked, this, [this] { CheckActiveClick(); });
    // Called once all controls exist and are connected.
    FormCreated();
}

// Only codes 1 and 2 have a text of their own. Any other value, 0 included, shows the date of the
// last collection.
std::string TFormPropertiesNewsHost::StatusText(const storage::TConfigNewsHost& host) {
    switch (host.m_Error) {
    case 1:
        return "Invalid account/password";
    case 2:
        return "Protocol problems encountered";
    default:
        return "Last Collection: " + storage::ShortDateRelative(host.m_LastCollection);
    }
}

void TFormPropertiesNewsHost::LoadSettings() {
    CheckActive->setChecked(m_host.m_Active);
    EditHostName->setText(Text(m_host.m_Name));
    CheckRetrieveList->setChecked(m_host.m_GroupList);
    CheckLAN->setChecked(m_host.m_LAN);
    EditFrequency->setValue(m_host.m_Frequency);
    // A type the dialog does not know checks neither button.
    RadioNoAuthorisation->group()->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so the rule is lifted for these
    // two calls. With type 2, for example, both get false and both end up clear.
    RadioNoAuthorisation->setChecked(m_host.m_AuthType == 0);
    RadioAccountAuthorisation->setChecked(m_host.m_AuthType == 1);
    // Exclusive again, so that a click on one button clears the other.
    RadioNoAuthorisation->group()->setExclusive(true);
    EditAccount->setText(Text(m_host.m_Username));
    EditPassword->setText(Text(m_host.m_Password));
    EditConnections->setValue(m_host.m_MaxThreads);
    EditAttempts->setValue(m_host.m_Attempts);
    // A method outside the four entries, such as 4 or -1, selects nothing instead of showing a
    // wrong one; ApplySettings then leaves the stored number as it is.
    ComboCollection->setCurrentIndex(m_host.m_CollectionMethod >= 0 &&
                                             m_host.m_CollectionMethod < ComboCollection->count()
                                         ? m_host.m_CollectionMethod
                                         : -1);
    LabelStatus->setText(Text(StatusText(m_host)));
    // Needed because the setChecked calls above send no clicked signal, and the controls would
    // otherwise not match the values loaded.
    CheckActiveClick();
}

// Serves all three buttons, not just CheckActive. The group list and the connections follow the
// active switch, while account and password follow the authentication choice alone. Disabling a
// control leaves its content in place, and ApplySettings still stores it.
void TFormPropertiesNewsHost::CheckActiveClick() {
    const bool active = CheckActive->isChecked();
    const bool account = RadioAccountAuthorisation->isChecked();
    platform::ui::SetControlEnabled(CheckRetrieveList, active);
    platform::ui::SetControlEnabled(EditConnections, active);
    platform::ui::SetControlEnabled(EditAccount, account);
    platform::ui::SetControlEnabled(EditPassword, account);
}

// Leaves m_Error and the collection dates alone, as the form only displays them.
void TFormPropertiesNewsHost::ApplySettings() {
    m_host.m_Active = CheckActive->isChecked();
    m_host.m_Name = EditHostName->text().toStdString();
    m_host.m_GroupList = CheckRetrieveList->isChecked();
    m_host.m_LAN = CheckLAN->isChecked();
    m_host.m_Frequency = EditFrequency->value();
    // With neither button checked, m_AuthType keeps its value, so a type this dialog cannot show
    // survives an OK.
    if (RadioNoAuthorisation->isChecked())
        m_host.m_AuthType = 0;
    else if (RadioAccountAuthorisation->isChecked())
        m_host.m_AuthType = 1;
    // Stored for either type, so an account entered earlier is still there when authentication is
    // switched on again.
    m_host.m_Username = EditAccount->text().toStdString();
    m_host.m_Password = EditPassword->text().toStdString();
    m_host.m_MaxThreads = EditConnections->value();
    m_host.m_Attempts = EditAttempts->value();
    // An index of -1 means nothing was chosen for a method the list does not know, and the stored
    // number is kept.
    if (ComboCollection->currentIndex() >= 0)
        m_host.m_CollectionMethod = ComboCollection->currentIndex();
}

bool EditNewsHost(storage::TConfigNewsHost& host) {
    // The form works on a private copy; OK writes it back under the configuration lock, which
    // the news exchange takes to read a configured host, keeping the status it writes.
    storage::TConfig* config = runtime::ServerConfig();
    // Only the copying takes place inside WithObjects, so the configuration is not held while the
    // user works in the form. Without a server configuration the host is copied directly.
    storage::TConfigNewsHost copy =
        config != nullptr
            ? config->WithObjects([&](const storage::TConfigObjects&) { return host; })
            : host;
    TFormPropertiesNewsHost form(copy);
    // On Cancel only the copy is dropped, and the caller's host has not been touched.
    if (!form.Execute())
        return false;
    // One function for both cases below, so the same fields are kept with or without a
    // configuration.
    const auto write = [&] {
        // Read at the time of writing, not when the form opened. If m_Error went from 0 to 1
        // meanwhile, the copy still holds 0; the 1 is remembered here and put back after the
        // assignment.
        const std::uint8_t error = host.m_Error;
        const storage::TDateTime lastCollection = host.m_LastCollection;
        const storage::TDateTime lastAttempt = host.m_LastAttempt;
        host = copy; // the running flag stays the host's own
        host.m_Error = error;
        host.m_LastCollection = lastCollection;
        host.m_LastAttempt = lastAttempt;
    };
    if (config != nullptr)
        config->WithObjects([&](storage::TConfigObjects&) { write(); });
    else
        write();
    return true;
}

} // namespace vorlix::console
