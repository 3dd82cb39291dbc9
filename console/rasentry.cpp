// rasentry.cpp - the phone-book entry dialog.
#include "console/rasentry.h"

#include "console/dialogkit.h"
#include "platform/ui/dialogs.h"
#include "storage/misc.h"

#include <QFormLayout>
#include <QVBoxLayout>

namespace vorlix::console {

using namespace kit;

namespace {

// Gives a message that is never blank: if the back-end's table has no text for code 999, the
// result is "Error 999".
std::string ErrorText(int code) {
    std::string text = platform::RasErrorText(code);
    if (text.empty())
        text = "Error " + std::to_string(code);
    return text;
}

// A missing back-end and the one named "none" count alike. Both entry routines ask this first,
// which is why ValidateSettings can use m_backend without a test of its own.
bool HasPhoneBook(const std::shared_ptr<platform::TDialupBackend>& backend) {
    return backend && backend->Name() != "none";
}

} // namespace

TFormRasEntry::TFormRasEntry(std::shared_ptr<platform::TDialupBackend> backend, std::string entry,
                             bool newEntry, QWidget* parent)
    : TPropertyDialog(parent), m_backend(std::move(backend)), m_entry(std::move(entry)),
      m_newEntry(newEntry) {
    setObjectName(QStringLiteral("FormRasEntry"));
    setWindowTitle(QStringLiteral("Dial-up Entry"));
    SetTag(this, kHelpContext);
    EditEntryName = Edit("EditEntryName");
    // The name is the key under which an existing entry is read and written, so it can be typed
    // only for a new one.
    EditEntryName->setReadOnly(!newEntry);
    EditPhoneNumber = Edit("EditPhoneNumber");
    EditConnect = Edit("EditConnect");
    EditHangUp = Edit("EditHangUp");
    EditInterface = Edit("EditInterface");
    EditConnect->setMinimumWidth(280);
    auto* fields = new QFormLayout;
    fields->addRow(Label("LabelEntryName", "Entry Name"), EditEntryName);
    fields->addRow(Label("LabelPhoneNumber", "Phone Number"), EditPhoneNumber);
    fields->addRow(Label("LabelConnect", "Connect Command"), EditConnect);
    fields->addRow(Label("LabelHangUp", "Hang-up Command"), EditHangUp);
    fields->addRow(Label("LabelInterface", "Network Interface"), EditInterface);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(CreateStandardButtons());
    FormCreated();
}

// A new entry is not looked up; its boxes show the values of a freshly made TRasEntryProperties.
// The empty first argument to the back-end stands for the default phone book.
void TFormRasEntry::LoadSettings() {
    EditEntryName->setText(QString::fromStdString(m_entry));
    platform::TRasEntryProperties properties;
    if (!m_newEntry && m_backend)
        m_backend->RasGetEntryProperties("", m_entry, properties);
    EditPhoneNumber->setText(QString::fromStdString(properties.phoneNumber));
    EditConnect->setText(QString::fromStdString(properties.connect));
    EditHangUp->setText(QString::fromStdString(properties.hangUp));
    EditInterface->setText(QString::fromStdString(properties.interfaceName));
}

// The write happens here and not in ApplySettings, because only a false answer from validation can
// keep the dialog open with the typed values when the back-end refuses.
bool TFormRasEntry::ValidateSettings() {
    // Blanks around the name are cut before the test, so a name of blanks counts as empty and "
    // Office " is written as "Office".
    const std::string name = storage::Trim(EditEntryName->text().toStdString());
    if (name.empty()) {
        platform::ui::ShowError("Please enter a name for the entry");
        return false;
    }
    platform::TRasEntryProperties properties;
    properties.phoneNumber = storage::Trim(EditPhoneNumber->text().toStdString());
    properties.connect = storage::Trim(EditConnect->text().toStdString());
    properties.hangUp = storage::Trim(EditHangUp->text().toStdString());
    properties.interfaceName = storage::Trim(EditInterface->text().toStdString());
    // Creating and editing are separate calls with the same arguments; zero means success, and
    // another result is turned into a message.
    const int result = m_newEntry ? m_backend->RasCreatePhonebookEntry("", name, properties)
                                  : m_backend->RasEditPhonebookEntry("", name, properties);
    if (result != 0) {
        platform::ui::ShowError(ErrorText(result));
        return false;
    }
    // Set only after a successful write, so EntryName gives the trimmed name that is in the phone
    // book.
    m_entry = name;
    return true;
}

// The caller's string is changed only on success; after Cancel or without a phone book it keeps
// its old value.
bool NewPhonebookEntry(std::string& entry) {
    const auto backend = platform::Dialup();
    if (!HasPhoneBook(backend))
        return false;
    auto form = std::make_unique<TFormRasEntry>(backend, std::string(), true);
    if (!form->Execute())
        return false;
    entry = form->EntryName();
    return true;
}

// An empty name means there is no entry to edit, so the answer is false without a dialog.
bool EditPhonebookEntry(const std::string& entry) {
    const auto backend = platform::Dialup();
    if (!HasPhoneBook(backend) || entry.empty())
        return false;
    auto form = std::make_unique<TFormRasEntry>(backend, entry, false);
    return form->Execute();
}

} // namespace vorlix::console
