// subclasstpl.h - "Create a Template Sub-Class": the administrator picks the configured object
// (a mail group, a mailbox object of the template's class, a POP3 account) for which a template
// gets a copy of its own, "templates\" template "~" owner ".tpl".
//
// The owner is the name the template's sender passes, or the copy would never apply: a mail
// group's whole name ("Sales Team"), a mailbox object's name, a POP3 account's user part (the
// collector's owner). Objects that already have their own copy are not offered. Main thread.
#pragma once

#include "console/propdialog.h"

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace vorlix::storage {
class TAFSDatabase;
class TConfig;
} // namespace vorlix::storage

namespace vorlix::console {

// One object a template can be sub-classed for: the entry shown and the owner name it gives.
struct TSubclassChoice {
    std::string Shown;
    std::string Owner;
};

// The objects of the class ("MAILGROUP", "MAILSLOT", "MAILBOX", "LIST", "ARCHIVE", "POP3"; any
// letter case) without a copy of the template yet: mail groups parents first without the root,
// mailbox objects in the configuration's order, POP3 accounts in theirs. Empty for any other
// class.
std::vector<TSubclassChoice> SubclassChoices(storage::TConfig& config,
                                             storage::TAFSDatabase& database,
                                             const std::string& templateName,
                                             const std::string& classType);

class TFormSubclassTemplate : public TPropertyDialog {
public:
    TFormSubclassTemplate(const std::string& templateName, const std::string& description,
                          std::vector<TSubclassChoice> choices, QWidget* parent = nullptr);
    // The owner of the entry chosen.
    std::string ChosenOwner() const;

    QLineEdit* EditTemplateClass = nullptr;
    QLineEdit* EditDescription = nullptr;
    QComboBox* ComboBoxObjects = nullptr;

private:
    std::vector<TSubclassChoice> m_choices;
};

// The entry routine: false (after "Cannot sub-class this template" when nothing can be chosen)
// or true with the owner name of the object chosen. The process's configuration and database
// unless others are given.
bool SubclassTemplate(const std::string& templateName, std::string& objectName,
                      storage::TConfig* config = nullptr,
                      storage::TAFSDatabase* database = nullptr);

} // namespace vorlix::console
