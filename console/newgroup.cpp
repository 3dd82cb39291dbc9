// newgroup.cpp - the create-newsgroup dialog.
#include "console/newgroup.h"

#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/misc.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vorlix::console {

// Asks for a newsgroup name and builds a configuration object for it, which is returned to the
// caller and not added to the configuration here. CreateNewsgroupDialog runs the form,
// ValidateSettings decides whether the name is accepted, and NewNewsgroup builds the object from
// it. A name needs ASCII letters, digits, hyphens, underscores and dots, with no empty part around
// a dot: "comp.lang" passes, "comp..lang" and ".comp" do not.
bool IsValidNewsgroupName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

TFormCreateNewsGroup::TFormCreateNewsGroup(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormCreateNewsGroup"));
    setWindowTitle(QStringLiteral("Create a new news group"));
    // Made without a parent; adding it to the dialog's layout gives it one, and with that an
    // owner.
    EditName = new QLineEdit;
    EditName->setObjectName(QStringLiteral("EditName"));
    CheckLocal = new QCheckBox(QStringLiteral("&Local News Group"));
    CheckLocal->setObjectName(QStringLiteral("CheckLocal"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name of news group")));
    layout->addWidget(EditName);
    layout->addWidget(CheckLocal);
    layout->addLayout(CreateStandardButtons());
    // This dialog has no help.
    ButtonHelp->hide();
    FormCreated();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

bool TFormCreateNewsGroup::ValidateSettings() {
    const std::string name = storage::Trim(EditName->text().toStdString());
    // The lookup comes first, so a name that is already present gets the "exists" warning whatever
    // its form. An empty name found by no group is refused by the next test.
    if (m_config.FindNewsgroup(name)) {
        platform::ui::ShowWarning(kNewsgroupExists);
        return false;
    }
    if (!IsValidNewsgroupName(name)) {
        platform::ui::ShowWarning(kNewsgroupInvalid);
        return false;
    }
    // The trimmed name goes back into the field because CreateNewsgroupDialog reads it from there
    // again.
    EditName->setText(QString::fromStdString(name));
    return true;
}

std::shared_ptr<storage::TConfigNewsgroup> NewNewsgroup(storage::TConfig& config,
                                                        std::string_view name, bool local) {
    // The default group is read inside WithObjects; the pointer passed on is null when there is
    // none. The name is stored in lower case.
    auto group = config.WithObjects([&](const storage::TConfigObjects& objects) {
        return std::make_shared<storage::TConfigNewsgroup>(storage::LowerCase(name),
                                                           objects.m_NewsgroupDefault.get());
    });
    // When not local, the option stays as the constructor left it.
    if (local)
        group->SetOption(storage::kNGLocalGroup, true);
    return group;
}

std::shared_ptr<storage::TConfigNewsgroup> CreateNewsgroupDialog() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return nullptr;
    TFormCreateNewsGroup form(*config);
    if (!form.Execute())
        return nullptr;
    // The form is still alive after Execute, so its fields can be read here.
    return NewNewsgroup(*config, form.EditName->text().toStdString(), form.CheckLocal->isChecked());
}

} // namespace vorlix::console
