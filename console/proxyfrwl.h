// proxyfrwl.h - the "Outgoing Proxy Firewall" dialog (TFormEditProxyFirewall): which web hosts
// the clients of the HTTP proxy may reach. One rule per grid row: the client address pattern in
// the cell, the permitted host masks of the current row in the memo, one per line. A rule is
// stored as pattern "=" masks joined with ", ", the form the proxy's check reads. Leaving a row
// or the memo stores the row; OK replaces the caller's list, Cancel leaves it alone. Main thread
// only.
#pragma once

#include "console/propdialog.h"

#include <QPlainTextEdit>
#include <QTableWidget>

#include <string>
#include <vector>

namespace vorlix::console {

// The parts of a rule: the pattern before the first "=", the masks after the last one split
// at blanks, commas and semicolons.
std::string ProxyRuleClient(const std::string& rule);
std::vector<std::string> ProxyRuleHosts(const std::string& rule);
// "%s=%s" with the masks joined by ", ".
std::string MakeProxyRule(const std::string& client, const std::vector<std::string>& hosts);

class TFormEditProxyFirewall : public TPropertyDialog {
public:
    explicit TFormEditProxyFirewall(std::vector<std::string>& rules, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    void ButtonAddClick();
    void ButtonRemoveClick();
    // Stores the row being left, then shows the masks of the new one.
    void GridClientSelectCell(int row);
    // The edited rules as they stand (the current row stored first).
    const std::vector<std::string>& Rules();

    QTableWidget* GridClient = nullptr;
    QPlainTextEdit* MemoHosts = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonRemove = nullptr;

private:
    void StoreRow(int row);
    void LoadRow(int row);
    void FillGrid();
    void UpdateEnables();

    std::vector<std::string>& m_target;
    std::vector<std::string> m_rules;
    int m_row = -1;
    bool m_filling = false;
};

bool EditProxyFirewall(std::vector<std::string>& rules);

} // namespace vorlix::console
