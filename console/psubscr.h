// psubscr.h - the member dialog TFormPropertiesSubscriber ("Subscriber Properties"): one
// mailing-list member, several at once, or one of the list's two template records (the default
// "*" copied for every new member, and the guest "?" standing for every sender who is not a
// member).
//
// Several members show the first one's texts; a text on which they differ is cleared, and an
// empty edit on OK keeps every member's own value. Each of the 13 flags is a three-state box:
// ticked when all have it, clear when none has it, grey when they differ; a grey box on OK
// leaves each member's flag as it was. The password is shown masked. The records given are
// changed only on OK. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::storage {
class TSubscriber;
}

namespace vorlix::console {

inline constexpr const char* kNoFilterConfigured = "No filter configured";
inline constexpr const char* kMultipleFilters = "Multiple filters";

// The state of a flag over records: 1 every record has it, 2 none has it, 3 they differ.
int CombineFlagState(const std::vector<const storage::TSubscriber*>& records, std::int32_t flag);
// 1 ticked, 2 clear, 3 grey (three-state), 0 disabled.
void SetFlagCheckBox(QCheckBox* box, int state);

class TFormPropertiesSubscriber : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 20034;

    // Members (one or more) or one template record ("*" or "?").
    explicit TFormPropertiesSubscriber(std::vector<storage::TSubscriber*> records,
                                       QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;
    void ButtonEditClick();

    bool IsTemplate() const { return m_template; }
    bool IsGuest() const;

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetStats = nullptr;
    QLineEdit* EditName = nullptr;
    QLineEdit* EditEmail = nullptr;
    QLineEdit* EditReply = nullptr;
    QLineEdit* EditDetails = nullptr;
    QLineEdit* EditPassword = nullptr;
    QCheckBox* CheckReceive = nullptr;
    QCheckBox* CheckSend = nullptr;
    QCheckBox* CheckBar = nullptr;
    QCheckBox* CheckDigest = nullptr;
    QCheckBox* CheckAdmin = nullptr;
    QCheckBox* CheckModerated = nullptr;
    QCheckBox* CheckSndBin = nullptr;
    QCheckBox* CheckRecBin = nullptr;
    QCheckBox* CheckDigestMD = nullptr;
    QCheckBox* CheckDigestText = nullptr;
    QCheckBox* CheckPublic = nullptr;
    QCheckBox* CheckConceal = nullptr;
    QCheckBox* CheckSuspend = nullptr;
    QLineEdit* EditJoin = nullptr;
    QLineEdit* EditPost = nullptr;
    QLineEdit* EditCount = nullptr;
    QLabel* LabelFilterDesc = nullptr;
    QLabel* LabelFilter = nullptr;
    QPushButton* ButtonEdit = nullptr;

private:
    struct TFlagBox {
        QCheckBox* m_Box;
        std::int32_t m_Flag;
    };
    std::vector<TFlagBox> FlagBoxes() const;

    std::vector<storage::TSubscriber*> m_records;
    bool m_template = false;
    bool m_filterEdited = false;
    std::string m_filter;
};

// The entry routines: on the selected members (nothing shown and false when there are none),
// and on a template record. True on OK.
bool EditSubscribers(const std::vector<storage::TSubscriber*>& members);
bool EditSubscriberTemplate(storage::TSubscriber& record);

} // namespace vorlix::console
