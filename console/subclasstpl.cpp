// subclasstpl.cpp - the template sub-class dialog.
#include "console/subclasstpl.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "mail/pop3rec.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "script/templateprops.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

#include <mutex>

namespace vorlix::console {
namespace {

// Finds the configured objects for which a template can get a copy of its own and lets the
// administrator pick one. SubclassTemplate is the entry: it reads the template's description and
// class from props.ini, has SubclassChoices collect the candidates and runs the dialog only when
// there is at least one. Each candidate pairs a shown text with an owner name, and the combo box
// index leads from one to the other. No copy is made here; the caller receives just the owner
// name.
std::string Shown(const std::string& name, const std::string& description) {
    return name + " (" + description + ")";
}

// An empty path counts as an existing copy, which keeps an owner without a usable file name out of
// the choices.
bool HasOwnCopy(storage::TAFSDatabase& database, const std::string& templateName,
                const std::string& owner) {
    const std::string path = script::OwnerTemplatePath(templateName, owner);
    return path.empty() || database.FileExists(path);
}

} // namespace

// Each branch copies the names out of the configuration and passes them through offer. An unknown
// class matches no branch and returns an empty vector, which SubclassTemplate turns into its
// message.
std::vector<TSubclassChoice> SubclassChoices(storage::TConfig& config,
                                             storage::TAFSDatabase& database,
                                             const std::string& templateName,
                                             const std::string& classType) {
    const std::string kind = storage::UpperCase(classType);
    std::vector<TSubclassChoice> choices;
    // The one filter for all branches. A group "Sales Team" described as "Europe" is shown as
    // "Sales Team (Europe)" and keeps the owner "Sales Team".
    const auto offer = [&](const std::string& shown, const std::string& owner) {
        if (!owner.empty() && !HasOwnCopy(database, templateName, owner))
            choices.push_back({shown, owner});
    };
    if (kind == "MAILGROUP") {
        std::vector<std::pair<std::string, std::string>> groups;
        {
            // The lock covers only the copying and ends with this block, so the database look-ups
            // in offer run without it.
            std::lock_guard lock(config.Lock());
            std::vector<std::shared_ptr<storage::TMailGroup>> all;
            if (const auto root = config.MailGroupRoot())
                root->CollectGroups(all);
            for (const auto& group : all)
                if (!group->IsRoot())
                    groups.emplace_back(group->m_Name, group->m_Description);
        }
        for (const auto& [name, description] : groups)
            offer(Shown(name, description), name);
    } else if (kind == "MAILSLOT" || kind == "MAILBOX" || kind == "LIST" || kind == "ARCHIVE") {
        using storage::TConfigMailslot;
        // Every slot is handed back with ReleaseMailslot once its fields are copied, also one of
        // the wrong type. A skip placed before that call would leave its slot unreleased.
        for (const auto& slot : config.Mailslots()) {
            std::string name;
            std::string description;
            std::int32_t type = 0;
            {
                // Taken so that name, description and type belong to the same state of the slot;
                // it is dropped before the slot is released.
                std::lock_guard lock(slot->m_Lock);
                name = slot->m_Name;
                description = slot->m_Description;
                type = slot->m_ObjectType;
            }
            config.ReleaseMailslot(slot);
            // "MAILSLOT" accepts every object type, the other classes just their own: a mailing
            // list is offered for "LIST" and "MAILSLOT" but not for "ARCHIVE".
            const bool fits = kind == "MAILSLOT" ||
                              (kind == "MAILBOX" && type == TConfigMailslot::kMailbox) ||
                              (kind == "LIST" && type == TConfigMailslot::kMailingList) ||
                              (kind == "ARCHIVE" && type == TConfigMailslot::kArchive);
            if (fits)
                offer(Shown(name, description), name);
        }
    } else if (kind == "POP3") {
        // Accounts are split and checked after the callback has returned. Two accounts with the
        // same user part give two entries with the same owner.
        std::vector<std::string> accounts;
        config.WithObjects([&](const storage::TConfigObjects& objects) {
            for (const auto& account : objects.m_POP3Accounts)
                accounts.push_back(account->m_Account);
        });
        // The collector sends its notices with the account's user part as the owner.
        for (const std::string& account : accounts)
            offer(account, mail::SplitPOP3Account(account).user);
    }
    return choices;
}

// The parameter has been moved from when the body runs, so the body must read m_choices.
TFormSubclassTemplate::TFormSubclassTemplate(const std::string& templateName,
                                             const std::string& description,
                                             std::vector<TSubclassChoice> choices, QWidget* parent)
    : TPropertyDialog(parent), m_choices(std::move(choices)) {
    setObjectName("FormSubclassTemplate");
    setWindowTitle("Create a Template Sub-Class");
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    EditTemplateClass = new QLineEdit(QString::fromStdString(templateName), this);
    EditTemplateClass->setObjectName("EditTemplateClass");
    EditTemplateClass->setReadOnly(true);
    fields->addRow("Template Class", EditTemplateClass);
    EditDescription = new QLineEdit(QString::fromStdString(description), this);
    EditDescription->setObjectName("EditDescription");
    EditDescription->setReadOnly(true);
    fields->addRow("Description", EditDescription);
    ComboBoxObjects = new QComboBox(this);
    ComboBoxObjects->setObjectName("ComboBoxObjects");
    // Items go in unsorted and in vector order, because ChosenOwner uses the combo box index
    // directly as the index into m_choices.
    for (const TSubclassChoice& choice : m_choices)
        ComboBoxObjects->addItem(QString::fromStdString(choice.Shown));
    if (!m_choices.empty())
        ComboBoxObjects->setCurrentIndex(0);
    fields->addRow("Select an object to sub-class for", ComboBoxObjects);
    layout->addLayout(fields);
    layout->addLayout(CreateStandardButtons());
    FormCreated();
}

std::string TFormSubclassTemplate::ChosenOwner() const {
    const int index = ComboBoxObjects->currentIndex();
    // A combo box without a current entry reports -1, which gives an empty owner.
    if (index < 0 || index >= static_cast<int>(m_choices.size()))
        return {};
    return m_choices[static_cast<std::size_t>(index)].Owner;
}

// When nothing can be chosen or the dialog is cancelled, objectName keeps its former value.
bool SubclassTemplate(const std::string& templateName, std::string& objectName,
                      storage::TConfig* config, storage::TAFSDatabase* database) {
    if (config == nullptr)
        config = runtime::ServerConfig();
    if (database == nullptr)
        database = storage::MessageDatabase();
    std::vector<TSubclassChoice> choices;
    std::string description;
    // Either pointer can still be null after the fallback; choices then stays empty and the
    // message below is shown.
    if (config != nullptr && database != nullptr) {
        // A standard exception from reading the properties or collecting the objects ends in the
        // same message as an empty list.
        try {
            script::TTemplateProperties properties(database->HostPath("templates\\props.ini"));
            description = properties.Description(templateName);
            choices = SubclassChoices(*config, *database, templateName,
                                      properties.ClassType(templateName));
        } catch (const std::exception&) {
            choices.clear();
        }
    }
    if (choices.empty()) {
        platform::ui::ShowInformation("Cannot sub-class this template");
        return false;
    }
    // The test for emptiness has to come earlier, since choices is moved into the form here.
    TFormSubclassTemplate form(templateName, description, std::move(choices));
    if (!form.Execute())
        return false;
    objectName = form.ChosenOwner();
    return !objectName.empty();
}

} // namespace vorlix::console
