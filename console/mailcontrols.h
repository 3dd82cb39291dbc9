// mailcontrols.h - controls the mail dialogs share.
//
// kit::AddressCombo: the editable box a mailbox name or an address is typed in, made with its
// object name (tests and the placement keys find it by name) and wide enough for the given
// number of characters.
//
// TMailslotExpiry: the message expiry page of the mailbox and archive dialogs: whether stored
// mail expires, after how many days and hours, whether its sender is told and whether
// it goes on to another mailbox. A dialog derives from TMailslotExpiry to own the page's
// controls (under their usual object names), builds the page once, and loads and applies it
// with the rest of the mailslot while holding the mailslot's lock. Main thread only.
#pragma once

#include "console/dialogkit.h"
#include "platform/ui/controls.h"
#include "storage/configmailslot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

namespace vorlix::console {

namespace kit {

inline QComboBox* AddressCombo(const char* name, int width) {
    auto* combo = Named(new QComboBox, name);
    combo->setEditable(true);
    combo->setMinimumContentsLength(width);
    return combo;
}

} // namespace kit

class TMailslotExpiry {
public:
    QCheckBox* CheckExpire = nullptr;
    QSpinBox* EditExpiryDays = nullptr;
    QSpinBox* EditExpiryHours = nullptr;
    QCheckBox* CheckExpireNotify = nullptr;
    QCheckBox* CheckExpireForward = nullptr;
    QComboBox* ComboExpireForward = nullptr;

protected:
    // Fills the page with the controls; the forward box is editable, wide enough for the given
    // number of characters.
    void BuildExpiryPage(QWidget* page, int forwardWidth) {
        using namespace kit;
        CheckExpire = Check("CheckExpire", "Enable Mail Expiry");
        EditExpiryDays = Number("EditExpiryDays", 0, 356);
        EditExpiryHours = Number("EditExpiryHours", 0, 23);
        CheckExpireNotify = Check("CheckExpireNotify", "Notify Sender");
        CheckExpireForward = Check("CheckExpireForward", "Forward To Mailbox");
        ComboExpireForward = AddressCombo("ComboExpireForward", forwardWidth);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(CheckExpire);
        layout->addLayout(
            Row({Label("LabelExpireAfter", "Expire after"), EditExpiryDays,
                 Label("LabelDays", "days"), EditExpiryHours, Label("LabelHours", "hours")}));
        layout->addWidget(CheckExpireNotify);
        layout->addLayout(Row({CheckExpireForward, ComboExpireForward}));
        layout->addStretch();
    }

    // Sets the boxes from the mailslot and gives back the mailbox expired mail goes to: the
    // dialog shows it once the forward box has its choices.
    std::string LoadExpiry(const storage::TConfigMailslot& slot) {
        using storage::TConfigMailslot;
        CheckExpire->setChecked(slot.HasOption(TConfigMailslot::kMBExpireMail));
        EditExpiryDays->setValue(slot.m_AutoDeleteAfter / 24);
        EditExpiryHours->setValue(slot.m_AutoDeleteAfter % 24);
        CheckExpireNotify->setChecked(slot.HasOption(TConfigMailslot::kMBExpireNotify));
        CheckExpireForward->setChecked(slot.HasOption(TConfigMailslot::kMBExpireForward));
        return slot.m_ExpireForward;
    }

    // The page's controls take part only while expiry is on; the forward box only while
    // forwarding is on too.
    void UpdateExpiryEnables() {
        using platform::ui::SetControlEnabled;
        const bool expire = CheckExpire->isChecked();
        for (QWidget* control :
             {static_cast<QWidget*>(EditExpiryDays), static_cast<QWidget*>(EditExpiryHours),
              static_cast<QWidget*>(CheckExpireNotify), static_cast<QWidget*>(CheckExpireForward)})
            SetControlEnabled(control, expire);
        SetControlEnabled(ComboExpireForward, expire && CheckExpireForward->isChecked());
    }

    void ApplyExpiry(storage::TConfigMailslot& slot) const {
        using storage::TConfigMailslot;
        slot.SetOption(TConfigMailslot::kMBExpireMail, CheckExpire->isChecked());
        slot.SetOption(TConfigMailslot::kMBExpireNotify, CheckExpireNotify->isChecked());
        slot.SetOption(TConfigMailslot::kMBExpireForward, CheckExpireForward->isChecked());
        slot.m_ExpireForward = ComboExpireForward->currentText().toStdString();
        slot.m_AutoDeleteAfter = EditExpiryDays->value() * 24 + EditExpiryHours->value();
    }
};

} // namespace vorlix::console
