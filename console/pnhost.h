// pnhost.h - the news host dialog "News Server Properties" (TFormPropertiesNewsHost): one news
// host on two pages, the server with its collection switch, group list, network and interval,
// and the connection with its authorisation, parallel connections, attempts and collection
// method. A status line tells how the last collection went. An authorisation type the dialog
// does not know checks neither radio button and is kept. Loading fills the controls; OK writes
// them into the host and nothing else (the caller saves). Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/confignews.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <string>

namespace vorlix::console {

class TFormPropertiesNewsHost : public TPropertyDialog {
public:
    explicit TFormPropertiesNewsHost(storage::TConfigNewsHost& host, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // The enabled states of the group list, the connection count and the account fields.
    void CheckActiveClick();

    // The status line of a host: its last collection, or what went wrong.
    static std::string StatusText(const storage::TConfigNewsHost& host);

    QTabWidget* PageControl = nullptr;
    QCheckBox* CheckActive = nullptr;
    QLineEdit* EditHostName = nullptr;
    QCheckBox* CheckRetrieveList = nullptr;
    QCheckBox* CheckLAN = nullptr;
    QSpinBox* EditFrequency = nullptr;
    QRadioButton* RadioNoAuthorisation = nullptr;
    QRadioButton* RadioAccountAuthorisation = nullptr;
    QLineEdit* EditAccount = nullptr;
    QLineEdit* EditPassword = nullptr;
    QSpinBox* EditConnections = nullptr;
    QSpinBox* EditAttempts = nullptr;
    QComboBox* ComboCollection = nullptr;
    QLabel* LabelStatus = nullptr;

private:
    storage::TConfigNewsHost& m_host;
};

// Edits the host on a private copy; on OK writes the dialog's fields back into it (under the
// server configuration's lock when there is one; its collection status stays). True on OK.
bool EditNewsHost(storage::TConfigNewsHost& host);

} // namespace vorlix::console
