// psmtpsvc.cpp - the "SMTP Service" dialog.
#include "console/psmtpsvc.h"

#include "console/fieldhelpers.h"
#include "storage/services.h"

#include <QHBoxLayout>

namespace vorlix::console {

// Builds the SMTP service dialog by adding a large-message page to the tabs of the shared
// network-service form, then moves that page's three settings between its controls and the
// configuration. LoadOwn fills the controls and ApplyOwn writes them back, both through m_smtp,
// which is bound to the same object the base class receives.
TFormPropertiesSMTPService::TFormPropertiesSMTPService(storage::TSMTPServiceConfig& config,
                                                       QWidget* parent)
    : TFormPropertiesNetService(
          config, {"FormPropertiesSMTPService", "SMTP Service", true, true, nullptr}, parent),
      m_smtp(config) {
    TabSheetLarge = new QWidget;
    TabSheetLarge->setObjectName(QStringLiteral("TabSheetLarge"));
    CheckHardKill = new QCheckBox(QStringLiteral("Enable Large Message Safety"));
    CheckHardKill->setObjectName(QStringLiteral("CheckHardKill"));
    EditHardKillSize = new QSpinBox;
    EditHardKillSize->setObjectName(QStringLiteral("EditHardKillSize"));
    // QSpinBox clamps to this range, so a limit of 3 set on the box would show as 5.
    EditHardKillSize->setRange(5, 99999);
    MemoWhiteList = new QPlainTextEdit;
    MemoWhiteList->setObjectName(QStringLiteral("MemoWhiteList"));
    MemoWhiteList->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves to the next control, so no tab character can be typed into a list entry.
    MemoWhiteList->setTabChangesFocus(true);
    auto* size = new QHBoxLayout;
    size->addWidget(new QLabel(QStringLiteral("Kill messages larger than")));
    size->addWidget(EditHardKillSize);
    size->addWidget(new QLabel(QStringLiteral("kb")));
    size->addStretch();
    auto* page = new QVBoxLayout(TabSheetLarge);
    page->addWidget(CheckHardKill);
    page->addLayout(size);
    page->addWidget(
        new QLabel(QStringLiteral("Allow large messages from this (wildcard) white list")));
    page->addWidget(MemoWhiteList, 1);
    ServiceLayout()->addStretch();
    PageControl->addTab(TabSheetLarge, QStringLiteral("Large Message Safety"));
    // Comes last, when the controls that LoadOwn and ApplyOwn dereference all exist.
    FormCreated();
}

void TFormPropertiesSMTPService::LoadOwn() {
    CheckHardKill->setChecked(m_smtp.m_LargeMessageSafety);
    m_size.Load(EditHardKillSize, m_smtp.m_SizeLimitKB);
    SetMemoLines(MemoWhiteList, m_smtp.m_WhiteList);
}

void TFormPropertiesSMTPService::ApplyOwn() {
    m_smtp.m_LargeMessageSafety = CheckHardKill->isChecked();
    // Read through m_size, which was given the spin box in LoadOwn, so loading has to come first.
    m_smtp.m_SizeLimitKB = m_size.Value();
    m_smtp.m_WhiteList = MemoLines(MemoWhiteList);
}

bool EditSMTPService(storage::TSMTPServiceConfig& config) {
    TFormPropertiesSMTPService form(config);
    return form.Execute();
}

} // namespace vorlix::console
