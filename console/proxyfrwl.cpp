// proxyfrwl.cpp - the "Outgoing Proxy Firewall" dialog.
#include "console/proxyfrwl.h"

#include "console/fieldhelpers.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "storage/misc.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {
namespace {

// The set has no "=", which keeps the separator of a rule out of the client pattern.
constexpr const char* kClientCharacters = "*.0123456789?";

// The cell editor takes only address-pattern characters.
class TClientDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The view asks for a new editor each time a cell is edited, so the filter is installed on
    // every one here and not once in the constructor.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        platform::ui::InstallKeyFilter(editor, QString::fromLatin1(kClientCharacters));
        return editor;
    }
};

} // namespace

// A rule without "=" is taken as a pattern with no masks: the whole text comes back here, and
// ProxyRuleHosts returns an empty list for it.
std::string ProxyRuleClient(const std::string& rule) {
    const auto equals = rule.find('=');
    return equals == std::string::npos ? rule : rule.substr(0, equals);
}

// Searching from the end means that "a=b=c" gives the single mask "c", while ProxyRuleClient gives
// "a". For rules built by MakeProxyRule from filtered input there is one "=", and both searches
// find the same place.
std::vector<std::string> ProxyRuleHosts(const std::string& rule) {
    const auto equals = rule.rfind('=');
    if (equals == std::string::npos) {
        return {};
    }
    platform::TStringList list;
    storage::SplitQuoted(std::string_view(rule).substr(equals + 1), list, " ,;");
    std::vector<std::string> hosts;
    for (int i = 0; i < list.Count(); ++i) {
        hosts.push_back(list.Get(i));
    }
    return hosts;
}

// The "=" is written even when the client or the host list is empty, so the result can always be
// taken apart again by the two functions above.
std::string MakeProxyRule(const std::string& client, const std::vector<std::string>& hosts) {
    platform::TStringList list;
    for (const std::string& host : hosts) {
        list.Add(host);
    }
    return client + "=" + storage::JoinStrings(list, ',');
}

TFormEditProxyFirewall::TFormEditProxyFirewall(std::vector<std::string>& rules, QWidget* parent)
    : TPropertyDialog(parent), m_target(rules) {
    setObjectName(QStringLiteral("FormEditProxyFirewall"));
    setWindowTitle(QStringLiteral("Outgoing Proxy Firewall"));
    GridClient = new QTableWidget(0, 1);
    GridClient->setObjectName(QStringLiteral("GridClient"));
    GridClient->setHorizontalHeaderLabels({QStringLiteral("Client Machine IP Ranges")});
    GridClient->horizontalHeader()->setStretchLastSection(true);
    GridClient->verticalHeader()->hide();
    GridClient->setSelectionMode(QAbstractItemView::SingleSelection);
    GridClient->setItemDelegate(new TClientDelegate(GridClient));
    MemoHosts = new QPlainTextEdit;
    MemoHosts->setObjectName(QStringLiteral("MemoHosts"));
    MemoHosts->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoHosts->setTabChangesFocus(true);
    ButtonAdd = new QPushButton(QStringLiteral("&Add"));
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    ButtonRemove = new QPushButton(QStringLiteral("&Remove"));
    ButtonRemove->setObjectName(QStringLiteral("ButtonRemove"));

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(GridClient, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Valid Web Host Ranges")));
    right->addWidget(MemoHosts, 1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonAdd);
    buttons->addWidget(ButtonRemove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);
    layout->addLayout(CreateStandardButtons());

    // The memo refuses "=" because ProxyRuleHosts reads only what follows the last one; a mask
    // containing it would lose its front part.
    platform::ui::InstallKeyFilter(MemoHosts, [](QChar c) { return c != QLatin1Char('='); });
    // The hook reads m_row when it runs, so it stores whichever row the memo is showing at that
    // moment.
    platform::ui::InstallEnterExitHooks(MemoHosts, nullptr, [this] { StoreRow(m_row); });
    connect(GridClient, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { GridClientSelectCell(row); });
    // Replacing a cell's item also emits cellChanged. While FillGrid is at work those signals are
    // ignored, as they do not come from the user.
    connect(GridClient, &QTableWidget::cellChanged, this, [this](int row, int) {
        if (!m_filling) {
            StoreRow(row);
        }
    });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    FormCreated();
}

// Works on a copy of the caller's list, which makes Cancel free of effects. Resetting m_row first
// stops the old memo text from being stored into the newly loaded rules.
void TFormEditProxyFirewall::LoadSettings() {
    m_rules = m_target;
    m_row = -1;
    FillGrid();
    GridClientSelectCell(m_rules.empty() ? -1 : 0);
}

void TFormEditProxyFirewall::ApplySettings() {
    m_target = Rules();
}

// Not const, since text still in the memo is stored into the current rule before the list is
// returned.
const std::vector<std::string>& TFormEditProxyFirewall::Rules() {
    StoreRow(m_row);
    return m_rules;
}

// Rebuilds one rule from its cell and its masks. Row -1, meaning no row, and rows past the end are
// ignored, so callers need not check. A missing cell item counts as an empty pattern.
void TFormEditProxyFirewall::StoreRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_rules.size())) {
        return;
    }
    const QTableWidgetItem* item = GridClient->item(row, 0);
    const std::string client = item != nullptr ? item->text().toStdString() : std::string();
    // Only the memo of the row it shows belongs to it.
    const std::vector<std::string> hosts =
        row == m_row ? MemoLines(MemoHosts) : ProxyRuleHosts(m_rules[row]);
    // Each line is split again, so a memo line "a, b" becomes two masks and is shown on two lines
    // the next time the row is loaded.
    std::vector<std::string> masks;
    for (const std::string& line : hosts) {
        platform::TStringList pieces;
        storage::SplitQuoted(line, pieces, " ,;");
        for (int i = 0; i < pieces.Count(); ++i) {
            masks.push_back(pieces.Get(i));
        }
    }
    m_rules[row] = MakeProxyRule(client, masks);
}

// Sets m_row together with the memo, keeping the rule that the memo text belongs to m_row. For a
// row outside the list the memo is emptied.
void TFormEditProxyFirewall::LoadRow(int row) {
    m_row = row;
    if (row >= 0 && row < static_cast<int>(m_rules.size())) {
        SetMemoLines(MemoHosts, ProxyRuleHosts(m_rules[row]));
    } else {
        MemoHosts->clear();
    }
}

// The row being left has to be stored before LoadRow overwrites the memo. Calling setCurrentCell
// emits currentCellChanged and enters this method again; by then m_row equals the row, so the
// nested call returns at once.
void TFormEditProxyFirewall::GridClientSelectCell(int row) {
    if (row == m_row) {
        return;
    }
    StoreRow(m_row);
    LoadRow(row);
    if (row >= 0 && GridClient->currentRow() != row) {
        GridClient->setCurrentCell(row, 0);
    }
    UpdateEnables();
}

// Builds the cells from m_rules alone, so a pending edit must be stored beforehand. The grid takes
// ownership of the new items and deletes those they replace.
void TFormEditProxyFirewall::FillGrid() {
    m_filling = true;
    GridClient->setRowCount(static_cast<int>(m_rules.size()));
    for (int row = 0; row < static_cast<int>(m_rules.size()); ++row) {
        GridClient->setItem(
            row, 0, new QTableWidgetItem(QString::fromStdString(ProxyRuleClient(m_rules[row]))));
    }
    m_filling = false;
    UpdateEnables();
}

// With no rules there is nothing to edit or remove, but Add stays enabled as the way out of an
// empty list.
void TFormEditProxyFirewall::UpdateEnables() {
    const bool any = !m_rules.empty();
    platform::ui::SetControlEnabled(GridClient, any);
    platform::ui::SetControlEnabled(MemoHosts, any);
    ButtonRemove->setEnabled(any);
}

void TFormEditProxyFirewall::ButtonAddClick() {
    // Saves the memo before the grid is rebuilt and another row is shown. The new rule is a bare
    // "=", an empty pattern without masks.
    StoreRow(m_row);
    m_rules.emplace_back("=");
    FillGrid();
    GridClientSelectCell(static_cast<int>(m_rules.size()) - 1);
    GridClient->setFocus();
}

void TFormEditProxyFirewall::ButtonRemoveClick() {
    const int row = m_row;
    if (row < 0 || row >= static_cast<int>(m_rules.size())) {
        return;
    }
    m_rules.erase(m_rules.begin() + row);
    // The memo still holds the masks of the removed rule. Without this reset they could be stored
    // into the rule that has moved up to the same index while the grid shrinks.
    m_row = -1;
    FillGrid();
    // The row that moves up is chosen, or the new last one: removing row 0 of 3 gives 0, removing
    // row 2 of 3 gives min(2, 1) = 1, and removing the only row gives -1.
    const int next = m_rules.empty() ? -1 : std::min(row, static_cast<int>(m_rules.size()) - 1);
    LoadRow(next);
    if (next >= 0) {
        m_filling = true;
        GridClient->setCurrentCell(next, 0);
        m_filling = false;
    }
    UpdateEnables();
}

// The form keeps a reference to the caller's list, which ApplySettings overwrites. The list must
// therefore live until Execute returns.
bool EditProxyFirewall(std::vector<std::string>& rules) {
    TFormEditProxyFirewall form(rules);
    return form.Execute();
}

} // namespace vorlix::console
