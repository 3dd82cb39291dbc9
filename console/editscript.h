// editscript.h - "Script Editor": the plain-text editor of an object's own copy of a template
// (a mailbox's "autoresponder", a list's "list_welcome" and the like). It starts from the
// object's copy, else from the plain template, else from a skeleton, and always saves into the
// object's copy, "templates\" template "~" owner ".tpl" with the owner made file-safe as the
// template lookup makes it, so the saved file is the one the object's mail is expanded from.
// The file is written whole (temporary file, flush, rename). Main thread.
#pragma once

#include "console/propdialog.h"

#include <string>
#include <vector>

class QPlainTextEdit;

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::console {

class TFormEditScript : public TPropertyDialog {
public:
    TFormEditScript(storage::TAFSDatabase& database, std::string templateName,
                    std::string objectName, QWidget* parent = nullptr);

    // Fills the editor (see above) and marks it unchanged.
    void LoadSettings() override;
    // The close: unchanged, false; changed, "Save the changes?": Yes saves (true), No does not
    // (false), Cancel keeps the editor open (Closes() then false).
    bool CloseQuery();
    bool Closes() const { return m_closes; }
    bool Saved() const { return m_saved; }
    // The database path of the object's copy.
    const std::string& OwnPath() const { return m_ownPath; }

    QPlainTextEdit* Memo = nullptr;

protected:
    void reject() override;
    void accept() override;

private:
    storage::TAFSDatabase& m_database;
    std::string m_template;
    std::string m_object;
    std::string m_ownPath;
    bool m_closes = true;
    bool m_saved = false;
};

// The entry routine: true when the edited text was saved. The process's database unless
// another is given.
bool EditObjectTemplate(const std::string& templateName, const std::string& objectName,
                        storage::TAFSDatabase* database = nullptr);

} // namespace vorlix::console
