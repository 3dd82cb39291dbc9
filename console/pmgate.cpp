// pmgate.cpp - the gateway entry dialog.
#include "console/pmgate.h"

#include "console/propfilter.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {

// Edits one gateway entry held as text: LoadSettings cuts it into an address, a To field and a
// filter, and ApplySettings joins the three again with the same separators. The entry is held by
// reference, so the caller's string must outlive the dialog, and it keeps its old text until
// ApplySettings runs. The filter lives in m_filter; LabelFilter is just its display and is set
// again whenever m_filter changes.
TFormPropertiesMailGate::TFormPropertiesMailGate(std::string& entry, QWidget* parent)
    : TPropertyDialog(parent), m_entry(entry) {
    setObjectName(QStringLiteral("FormPropertiesMailGate"));
    setWindowTitle(QStringLiteral("News To Mail Gateway"));
    EditAddress = new QLineEdit;
    EditAddress->setObjectName(QStringLiteral("EditAddress"));
    EditTo = new QLineEdit;
    EditTo->setObjectName(QStringLiteral("EditTo"));
    LabelFilter = new QLabel;
    LabelFilter->setObjectName(QStringLiteral("LabelFilter"));
    LabelFilter->setWordWrap(true);
    LabelFilter->setFrameShape(QFrame::StyledPanel);
    LabelFilter->setTextFormat(Qt::PlainText);
    ButtonEditFilter = new QPushButton(QStringLiteral("&Edit Filter"));
    ButtonEditFilter->setObjectName(QStringLiteral("ButtonEditFilter"));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("E-Mail Address to post to"), EditAddress);
    fields->addRow(QStringLiteral("To: Field for messages"), EditTo);
    auto* filter = new QHBoxLayout;
    filter->addWidget(LabelFilter, 1);
    filter->addWidget(ButtonEditFilter);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(new QLabel(QStringLiteral("Message Filter")));
    layout->addLayout(filter);
    layout->addLayout(CreateStandardButtons());
    connect(ButtonEditFilter, &QPushButton::clicked, this, [this] { ButtonEditFilterClick(); });
    FormCreated();
}

void TFormPropertiesMailGate::LoadSettings() {
    // The split is at the first bar: "a@b=News|x|y" gives the head "a@b=News" and the filter
    // "x|y". With no bar, find returns npos, substr takes the whole text as the head and the
    // filter is empty. An "=" missing from the head leaves the To field empty in the same way.
    const std::size_t bar = m_entry.find('|');
    const std::string head = m_entry.substr(0, bar);
    m_filter = bar == std::string::npos ? std::string() : m_entry.substr(bar + 1);
    const std::size_t equals = head.find('=');
    EditAddress->setText(QString::fromStdString(head.substr(0, equals)));
    EditTo->setText(QString::fromStdString(equals == std::string::npos ? std::string()
                                                                       : head.substr(equals + 1)));
    LabelFilter->setText(QString::fromStdString(m_filter));
}

void TFormPropertiesMailGate::ButtonEditFilterClick() {
    // The filter editor works on a copy, so m_filter keeps its value when the editor returns
    // false.
    std::string filter = m_filter;
    if (EditFilter(EditAddress->text().toStdString(), filter)) {
        m_filter = filter;
        LabelFilter->setText(QString::fromStdString(m_filter));
    }
}

void TFormPropertiesMailGate::ApplySettings() {
    m_entry =
        EditAddress->text().toStdString() + "=" + EditTo->text().toStdString() + "|" + m_filter;
}

bool EditMailGatewayEntry(std::string& entry) {
    TFormPropertiesMailGate form(entry);
    return form.Execute();
}

} // namespace vorlix::console
