// pmgate.h - the gateway entry dialog "News To Mail Gateway" (TFormPropertiesMailGate): one
// news-to-mail gateway entry, exchanged as text "recipient=To address|filter". The address and
// the To field split at the first "="; the filter is edited with the filter editor. Main thread
// only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace vorlix::console {

class TFormPropertiesMailGate : public TPropertyDialog {
public:
    explicit TFormPropertiesMailGate(std::string& entry, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;
    void ButtonEditFilterClick();

    const std::string& Filter() const { return m_filter; }

    QLineEdit* EditAddress = nullptr;
    QLineEdit* EditTo = nullptr;
    QLabel* LabelFilter = nullptr;
    QPushButton* ButtonEditFilter = nullptr;

private:
    std::string& m_entry;
    std::string m_filter;
};

// Edits the entry ("recipient=To address|filter"); true on OK (the entry then holds the
// dialog's fields in the same form).
bool EditMailGatewayEntry(std::string& entry);

} // namespace vorlix::console
