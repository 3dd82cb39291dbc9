// tpldialogs_test.cpp - the template sub-class dialog and the template editor on a fixture
// database with the default templates: a "LIST" template offers only the lists without a copy
// of their own; a mail group is offered, and chosen, by its whole name, blank and all; a POP3
// sub-class is the file the collector's notices expand (its owner the account's user part); a
// template without a class cannot be sub-classed. The editor starts from the object's copy,
// the plain template or the skeleton, asks before it saves, keeps itself open on Cancel, and
// saves the copy that a run of that owner expands ("john.smith" as "~john_smith").
#include "console/editscript.h"
#include "console/ptemplate.h"
#include "console/subclasstpl.h"

#include "script/deftemplates.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "tests/support/qtfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace vorlix::console {
namespace {

namespace ui = platform::ui;

class TemplateDialogs : public testing::QtTest {
protected:
    TemplateDialogs() {
        Config();
        m_store = std::make_unique<storage::TAFSDatabase>(Database().Path());
        EXPECT_EQ(script::CreateDefaultTemplates(*m_store, {}), 30);
        for (const auto& [name, kind, description] :
             std::vector<std::tuple<const char*, std::int32_t, const char*>>{
                 {"list1", storage::TConfigMailslot::kMailingList, "Walkers"},
                 {"list2", storage::TConfigMailslot::kMailingList, "Runners"},
                 {"john.smith", storage::TConfigMailslot::kMailbox, "John Smith"}}) {
            auto slot = std::make_shared<storage::TConfigMailslot>(name);
            slot->m_ObjectType = kind;
            slot->m_Description = description;
            EXPECT_TRUE(Config().AddMailslot(slot));
        }
        Database().Write("templates\\list_welcome~list2.tpl", "Runners' own welcome\r\n");
        auto group = Config().CreateMailGroup(Config().MailGroupRoot());
        group->m_Name = "Sales Team";
        group->m_Description = "Sales";
        auto account = std::make_shared<storage::TConfigPOP3>();
        account->m_Account = "office@pop.example.net";
        Config().WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_POP3Accounts.push_back(account); });
    }
    std::vector<std::string> Owners(const std::string& templateName, const std::string& kind) {
        std::vector<std::string> owners;
        for (const TSubclassChoice& choice :
             SubclassChoices(Config(), *m_store, templateName, kind))
            owners.push_back(choice.Shown + "=" + choice.Owner);
        return owners;
    }

    std::unique_ptr<storage::TAFSDatabase> m_store;
};

TEST_F(TemplateDialogs, TheObjectsOfTheTemplatesClassWithoutACopy) {
    EXPECT_EQ(Owners("list_welcome", "LIST"), std::vector<std::string>{"list1 (Walkers)=list1"});
    EXPECT_EQ(Owners("autoresponder", "mailbox"),
              std::vector<std::string>{"john.smith (John Smith)=john.smith"});
    EXPECT_EQ(Owners("account_warning", "MAILGROUP"),
              std::vector<std::string>{"Sales Team (Sales)=Sales Team"});
    EXPECT_EQ(Owners("pop3_summary", "POP3"),
              std::vector<std::string>{"office@pop.example.net=office"});
    const auto mailslots = Owners("finger", "MAILSLOT");
    EXPECT_NE(std::find(mailslots.begin(), mailslots.end(), "list2 (Runners)=list2"),
              mailslots.end());
    EXPECT_TRUE(Owners("bounce", "").empty());

    // The POP3 copy is the file the collector's notices expand: "~" and the user part.
    Database().Write(script::OwnerTemplatePath("pop3_summary", "office"), "Our summary\r\n");
    EXPECT_TRUE(Owners("pop3_summary", "POP3").empty());
}

TEST_F(TemplateDialogs, TheDialogGivesTheWholeNameOfTheObjectChosen) {
    TFormSubclassTemplate form("account_warning", "User is approaching their Mail Group Quota",
                               SubclassChoices(Config(), *m_store, "account_warning", "MAILGROUP"));
    EXPECT_EQ(form.windowTitle().toStdString(), "Create a Template Sub-Class");
    EXPECT_TRUE(testing::Find<QLineEdit>(form, "EditTemplateClass").isReadOnly());
    EXPECT_EQ(testing::Find<QLineEdit>(form, "EditTemplateClass").text().toStdString(),
              "account_warning");
    EXPECT_EQ(testing::Find<QComboBox>(form, "ComboBoxObjects").currentText().toStdString(),
              "Sales Team (Sales)");
    EXPECT_EQ(form.ChosenOwner(), "Sales Team");
    testing::SaveScreenshot(form);

    // A template without a class: nothing to choose.
    ui::ScriptNextAnswer(ui::mrOk);
    std::string owner = "unchanged";
    EXPECT_FALSE(SubclassTemplate("bounce", owner, &Config(), m_store.get()));
    EXPECT_EQ(owner, "unchanged");
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().text, "Cannot sub-class this template");
}

TEST_F(TemplateDialogs, TheEditorSavesTheCopyTheOwnersRunExpands) {
    TFormEditScript editor(*m_store, "autoresponder", "john.smith");
    editor.LoadSettings();
    EXPECT_EQ(editor.windowTitle().toStdString(), "Template (autoresponder)");
    EXPECT_EQ(editor.OwnPath(), "templates\\autoresponder~john_smith.tpl");
    const std::string plain = editor.Memo->toPlainText().toStdString();
    EXPECT_TRUE(plain.starts_with("// autoresponder.tpl")) << plain;

    // Unchanged: nothing asked, nothing written.
    EXPECT_FALSE(editor.CloseQuery());
    EXPECT_TRUE(editor.Closes());
    EXPECT_FALSE(Database().Exists(editor.OwnPath()));

    // Changed: Cancel keeps the editor open, Yes saves into the owner's copy.
    editor.Memo->selectAll();
    editor.Memo->insertPlainText("John is away; {MAILBOX} reads mail on Monday.");
    ui::ScriptNextAnswer(ui::mrCancel);
    EXPECT_FALSE(editor.CloseQuery());
    EXPECT_FALSE(editor.Closes());
    EXPECT_FALSE(Database().Exists(editor.OwnPath()));
    ui::ScriptNextAnswer(ui::mrYes);
    EXPECT_TRUE(editor.CloseQuery());
    EXPECT_TRUE(editor.Saved());
    EXPECT_EQ(Database().Read(editor.OwnPath()),
              "John is away; {MAILBOX} reads mail on Monday.\r\n");
    EXPECT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Asked().back().text, "Save the changes?");

    // The run of that owner expands the saved copy.
    script::TFolderScriptHost host(Database().Path());
    script::TRunSettings settings;
    settings.Trust = script::TScriptTrust::Trusted;
    settings.Host = &host;
    platform::TStringList lines;
    auto table = std::make_unique<script::TLFT>();
    table->AddField("MAILBOX", "john.smith");
    ASSERT_TRUE(script::ExpandTemplateFile("autoresponder", "john.smith", nullptr, lines,
                                           std::move(table), nullptr, settings));
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines.Get(0), "John is away; john.smith reads mail on Monday.");

    // The next edit starts from the copy, under the caption with the object.
    TFormEditScript again(*m_store, "autoresponder", "john.smith");
    again.LoadSettings();
    EXPECT_EQ(again.windowTitle().toStdString(), "Template (autoresponder/john.smith)");
    EXPECT_EQ(again.Memo->toPlainText().toStdString(),
              "John is away; {MAILBOX} reads mail on Monday.");
    testing::SaveScreenshot(again);
}

TEST_F(TemplateDialogs, WithoutAnyFileTheEditorStartsFromTheSkeleton) {
    TFormEditScript editor(*m_store, "my_notice", "list1");
    editor.LoadSettings();
    const std::string text = editor.Memo->toPlainText().toStdString();
    EXPECT_TRUE(text.starts_with("{\n  // New Template (my_notice/list1)\n  // Created on "))
        << text;
    EXPECT_TRUE(text.ends_with("}\n\nPut message body here.  Enclose scripts in braces, for "
                               "example :-\n{ 1 + 2 }"))
        << text;
    // No: nothing is written.
    editor.Memo->appendPlainText("More.");
    ui::ScriptNextAnswer(ui::mrNo);
    EXPECT_FALSE(editor.CloseQuery());
    EXPECT_FALSE(Database().Exists("templates\\my_notice~list1.tpl"));
}

TEST_F(TemplateDialogs, ThePropertiesDeclaredForAScriptAreRowsOfValues) {
    // "weekly~list1" has no section of its own: the section "weekly" declares its properties.
    {
        script::TTemplateProperties declared(Database().File("scripts\\props.ini"));
        declared.SetProperties("weekly", {{"Recipient", "?", "Who gets the report"},
                                          {"Mode", "Full, Brief", "How much it says"},
                                          {"Format", "? Text HTML", "The body's kind"}});
        declared.Save();
    }
    script::TTemplateProperties declared(Database().File("scripts\\props.ini"));
    platform::TStringList variables;
    variables.Add("Mode=Brief");
    variables.Add("Recipient=keeper@example.com");
    variables.Add("Other=kept");
    TFormPropertiesTemplate form("scripts\\weekly~list1.vqs", declared.Properties("weekly~list1"),
                                 variables);
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle().toStdString(), "Script (weekly/list1)");
    EXPECT_EQ(form.PageControl->tabText(0).toStdString(), "Script Properties");
    ASSERT_EQ(form.Rows().size(), 3u);
    const auto& rows = form.Rows();
    EXPECT_EQ(rows[0].Name->geometry(), QRect(0, -2, 122, 20));
    ASSERT_TRUE(rows[0].Edit);
    EXPECT_FALSE(rows[0].Edit->isReadOnly());
    EXPECT_EQ(rows[0].Edit->geometry(), QRect(121, -2, 340 - 123, 20));
    EXPECT_EQ(rows[0].Edit->text().toStdString(), "keeper@example.com");
    ASSERT_TRUE(rows[1].Combo);
    EXPECT_FALSE(rows[1].Combo->isEditable()) << "a pick list without \"?\"";
    EXPECT_EQ(rows[1].Combo->currentText().toStdString(), "Brief");
    EXPECT_EQ(rows[1].Name->geometry().top(), 19);
    ASSERT_TRUE(rows[2].Combo);
    EXPECT_TRUE(rows[2].Combo->isEditable());
    EXPECT_EQ(rows[2].Combo->count(), 2);

    // Focus on a row shows its notes.
    ASSERT_TRUE(ShowActive(form));
    rows[1].Combo->setFocus();
    EXPECT_TRUE(RunUntil([&] { return form.MemoNotes->toPlainText() == "How much it says"; }));
    testing::SaveScreenshot(form);

    // OK writes the values back; an empty value removes its name.
    rows[0].Edit->clear();
    rows[2].Combo->setEditText("PDF");
    form.ApplySettings();
    EXPECT_EQ(variables.Values("Recipient"), "");
    EXPECT_EQ(variables.IndexOfName("Recipient"), -1);
    EXPECT_EQ(variables.Values("Mode"), "Brief");
    EXPECT_EQ(variables.Values("Format"), "PDF");
    EXPECT_EQ(variables.Values("Other"), "kept");
    form.hide();

    // A template's caption and page; rows that do not fit leave room for the scroll bar.
    std::vector<script::TDeclaredProperty> many;
    for (int i = 0; i < 9; ++i)
        many.push_back({"P" + std::to_string(i), "?", ""});
    TFormPropertiesTemplate templateForm("templates\\list_help~list1.tpl", many, variables);
    EXPECT_EQ(templateForm.windowTitle().toStdString(), "Template (list_help/list1)");
    EXPECT_EQ(templateForm.PageControl->tabText(0).toStdString(), "Template Properties");
    EXPECT_EQ(templateForm.Rows()[8].Edit->geometry(), QRect(121, -2 + 8 * 21, 340 - 123 - 16, 20));
}

} // namespace
} // namespace vorlix::console
