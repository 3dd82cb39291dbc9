// fmasks.h - the "File Types" dialog (TFormFileTypes): one memo of file and URL masks, one per
// line ("~" in front excludes). OK replaces the caller's list with the memo's lines; Cancel
// leaves it alone. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QPlainTextEdit>

#include <string>
#include <vector>

namespace vorlix::console {

class TFormFileTypes : public TPropertyDialog {
public:
    explicit TFormFileTypes(std::vector<std::string>& masks, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    QPlainTextEdit* Memo = nullptr;

private:
    std::vector<std::string>& m_masks;
};

bool EditFileTypes(std::vector<std::string>& masks);

} // namespace vorlix::console
