// storefuncs_test.cpp - the store, file and database functions where the script cases cannot
// look: hostile names and paths in trusted and untrusted runs against a snapshot of the disk
// around the database directory, an entry that is open while a script renames it, handles
// that belong to one run, line ends, a created file that appears whole only when it is closed,
// and the one log line of a run's refusals. The functions' ordinary work is tested in
// cases/stores.cases, cases/handles.cases and cases/databases.cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "platform/files.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "tests/script/store_test_host.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempfolder.h"

namespace vorlix::script {
namespace {

namespace fs = std::filesystem;

// Every file and folder below a folder, with the files' contents.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        files[relative] =
            entry.is_regular_file() ? platform::ReadWholeFile(entry.path().string()) : "<folder>";
    }
    return files;
}

// The snapshot without what lies below the given folders (relative, ending "/").
std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::vector<std::string>& folders) {
    std::erase_if(files, [&](const auto& item) {
        for (const std::string& folder : folders)
            if ((item.first + "/").starts_with(folder))
                return true;
        return false;
    });
    return files;
}

// A database directory "database" in a scratch folder with a file beside it ("x"), the
// configuration, a user's web folder and two mailboxes: "x" (someone's) and "list1" (the
// owner's of an untrusted run).
class StoreFunctionsTest : public ::testing::Test {
protected:
    StoreFunctionsTest() {
        platform::WriteFileAtomic(m_top.Path() + "/x", "outside\r\n");
        Write("configuration\\system", "secret\r\n");
        Write("web\\smith\\page.txt", "mine\r\n");
        testing::TStoreTestHost host(m_root);
        for (const auto& [store, entry] :
             {std::pair{"mail\\inbox\\x\\", "m1"}, std::pair{"mail\\inbox\\list1\\", "o1"}}) {
            storage::TAFSStoreGuard held = host.stores.HoldVolumeDirectory(store);
            storage::TAFSFileGuard file(held.get(), held->CreateNewFile(entry, "a|b|c", 0));
            file->WriteLine("<" + std::string(entry) + ">");
            EXPECT_TRUE(file.Close());
        }
    }

    void Write(const std::string& relative, const std::string& bytes) {
        const std::string host = platform::ToHostPath(m_root, relative);
        platform::MakeFolderTree(platform::ParentFolder(host));
        platform::WriteFileAtomic(host, bytes);
    }

    TRunSettings Settings(TScriptTrust trust, TScriptHost& host) const {
        TRunSettings settings;
        settings.Name = "hostile";
        settings.Trust = trust;
        settings.RunFolder = "web\\smith\\";
        settings.OwnerStore = "mail\\inbox\\list1\\";
        settings.Host = &host;
        return settings;
    }

    // Runs the script in a context of its own, on the host given or on a host of its own
    // whose databases are written back before it returns. The value, or the error's message.
    std::string Run(const std::string& script, TScriptTrust trust,
                    testing::TStoreTestHost* onHost = nullptr) {
        std::optional<testing::TStoreTestHost> ownHost;
        if (onHost == nullptr)
            onHost = &ownHost.emplace(m_root);
        TLFT variables;
        TTemplateContext context(Settings(trust, *onHost));
        context.SetVariables(&variables);
        try {
            return RunScriptInContext(context, {script}, TScriptLines::AsWritten, "hostile")
                ->AsString();
        } catch (const EScriptError& e) {
            return "error: " + e.Message();
        }
    }

    testsupport::TTempFolder m_top{"vorlix-storefuncs"};
    std::string m_root = m_top.Path() + "/database";
};

// Hostile names and paths reach nothing outside what the run may reach: the database
// directory for a trusted run's relative paths, the run's folder and the owner's store for an
// untrusted run. Reading functions give "0", the empty text or no value; nothing outside is
// created, changed, renamed or deleted.
TEST_F(StoreFunctionsTest, HostileNamesAndPathsReachNothingOutside) {
    const std::string outsideHostPath = m_top.Path() + "/x";
    struct Path {
        std::string path;
        bool trustedMayReach;   // a trusted run may use it (so it is tried untrusted only)
        bool inUntrustedFolder; // an untrusted run takes it below its own folder
    };
    const std::vector<Path> paths = {
        {"..\\x", false, false},
        {"db\\..\\..\\x", false, false},
        {"C:\\x", false, false},
        {"c:x", false, false},
        {"mail\\inbox\\x\\", true, false},
        {"configuration\\system", true, true},
        {"..\\..\\configuration\\system", false, false},
        {outsideHostPath, true, false},
        {"\\" + outsideHostPath.substr(1), true, false},
    };
    // Each function's script; "@@" stands for the path. The value that shows nothing was
    // reached.
    struct Function {
        std::string script;
        std::string nothing;
    };
    const std::vector<Function> functions = {
        {"OPENFILE(\"@@\")", "0"},
        {"READ(OPENFILE(\"@@\"))", ""},
        {"h := CREATEFILE(\"@@\"), WRITE(h, \"overwritten\"), CLOSEFILE(h), h", "0"},
        {"h := APPENDFILE(\"@@\"), WRITE(h, \"appended\"), CLOSEFILE(h), h", "0"},
        {"DELETEFILE(\"@@\")", ""},
        {"RENAMEFILE(\"@@\", \"moved\")", ""},
        {"RENAMEFILE(\"@@m1\", \"moved\")", ""},
        {"RENAMEFILE(\"page.txt\", \"@@\")", ""},
        {"GETDIRECTORY(\"@@\")", ""},
        {"GETDIRFIELD(\"@@\", \"m1\", \"size\") ++ GETDIRFIELD(\"@@\", \"system\", \"size\")", ""},
    };
    const auto before = Snapshot(m_top.Path());
    for (const TScriptTrust trust : {TScriptTrust::Trusted, TScriptTrust::Untrusted}) {
        const bool trusted = trust == TScriptTrust::Trusted;
        for (const Path& path : paths) {
            if (trusted && path.trustedMayReach)
                continue;
            for (const Function& function : functions) {
                std::string script = function.script;
                for (std::size_t at; (at = script.find("@@")) != std::string::npos;)
                    script.replace(at, 2, path.path);
                SCOPED_TRACE(std::string(trusted ? "trusted: " : "untrusted: ") + script);
                const std::string value = Run(script, trust);
                if (trusted || !path.inUntrustedFolder) {
                    EXPECT_EQ(value, function.nothing);
                }
                // An untrusted run may change its own folder (a relative path is taken there)
                // and its script databases; nothing else.
                EXPECT_EQ(Without(Snapshot(m_top.Path()), {"database/web/smith/", "database/db/"}),
                          Without(before, {"database/web/smith/", "database/db/"}));
                // The run's folder as it was, for the next run.
                fs::remove_all(platform::ToHostPath(m_root, "web\\smith\\"));
                Write("web\\smith\\page.txt", "mine\r\n");
            }
            // A database name never leaves the "db" folder.
            const std::string db =
                Run("DBWRITE(\"" + path.path + "\", \"r\", \"f\", \"v\")", trust);
            if (path.path != "configuration\\system") {
                EXPECT_EQ(db,
                          "error: DBWRITE: the database name \"" + path.path + "\" is not allowed");
            }
            EXPECT_EQ(Without(Snapshot(m_top.Path()), {"database/db/"}),
                      Without(before, {"database/db/"}));
        }
    }
    // What a trusted run may reach, it does reach.
    EXPECT_EQ(Run("READ(OPENFILE(\"configuration\\system\"))", TScriptTrust::Trusted), "secret");
    EXPECT_EQ(Run("READ(OPENFILE(\"" + outsideHostPath + "\"))", TScriptTrust::Trusted), "outside");
    EXPECT_EQ(Run("GETDIRECTORY(\"mail\\inbox\\x\\\")", TScriptTrust::Trusted), "\"m1\"");
    EXPECT_EQ(Run("READ(OPENFILE(\"/etc/passwd\")) <> \"\"", TScriptTrust::Trusted), "TRUE");
    EXPECT_EQ(Run("OPENFILE(\"/etc/passwd\") ++ GETDIRECTORY(\"/etc/\")", TScriptTrust::Untrusted),
              "0");
    // And an untrusted run its own folder and store.
    EXPECT_EQ(Run("READ(OPENFILE(\"page.txt\")) ++ GETDIRECTORY(\"mail/inbox/list1\")",
                  TScriptTrust::Untrusted),
              "mine\"o1\"");
}

TEST_F(StoreFunctionsTest, AnUntrustedRunLogsItsFirstRefusalOnly) {
    testsupport::TStorageLogCapture log;
    EXPECT_EQ(Run("OPENFILE(\"..\\x\") ++ GETDIRECTORY(\"mail\\inbox\\x\\\") ++ "
                  "CREATEFILE(\"/tmp/a\x7fz\")",
                  TScriptTrust::Untrusted),
              "00");
    EXPECT_EQ(log.Count("may not reach"), 1u);
    EXPECT_TRUE(log.Contains(
        "Script hostile: OPENFILE may not reach \"..\\x\" outside the run's own folder and store"));
    EXPECT_EQ(Run("CREATEFILE(\"/tmp/a\x7fz\")", TScriptTrust::Untrusted), "0");
    EXPECT_TRUE(log.Contains("CREATEFILE may not reach \"/tmp/a?z\""));
    EXPECT_EQ(log.Count("may not reach"), 2u);
    // A trusted run's path that names nothing is no refusal.
    EXPECT_EQ(Run("OPENFILE(\"..\\x\")", TScriptTrust::Trusted), "0");
    EXPECT_EQ(log.Count("may not reach"), 2u);
}

TEST_F(StoreFunctionsTest, RenamingAnOpenEntryLeavesItUnchanged) {
    testing::TStoreTestHost host(m_root);
    storage::TAFSStoreGuard store = host.stores.HoldVolumeDirectory("mail\\inbox\\x\\");
    {
        storage::TAFSFileGuard open(store.get(), store->OpenFile("m1"));
        ASSERT_TRUE(open);
        EXPECT_EQ(
            Run("RENAMEFILE(\"mail\\inbox\\x\\m1\", \"m2\"), GETDIRECTORY(\"mail\\inbox\\x\")",
                TScriptTrust::Trusted, &host),
            "\"m1\"");
    }
    EXPECT_EQ(Run("RENAMEFILE(\"mail\\inbox\\x\\m1\", \"m2\"), GETDIRECTORY(\"mail\\inbox\\x\")",
                  TScriptTrust::Trusted, &host),
              "\"m2\"");
}

// A handle belongs to its run: another run's READ, WRITE, EOF and CLOSEFILE do not find it.
TEST_F(StoreFunctionsTest, AHandleIsFoundOnlyInItsOwnRun) {
    testing::TStoreTestHost host(m_root);
    TLFT firstVariables;
    TTemplateContext first(Settings(TScriptTrust::Trusted, host));
    first.SetVariables(&firstVariables);
    const std::string handle =
        RunScriptInContext(first, {"h := OPENFILE(\"configuration\\system\"), h"},
                           TScriptLines::AsWritten, "first")
            ->AsString();
    ASSERT_NE(handle, "0");

    TLFT secondVariables;
    secondVariables.AddField("H", handle);
    TTemplateContext second(Settings(TScriptTrust::Trusted, host));
    second.SetVariables(&secondVariables);
    EXPECT_EQ(RunScriptInContext(second, {"CLOSEFILE(h), \"[\" ++ READ(h) ++ \"]\" ++ EOF(h)"},
                                 TScriptLines::AsWritten, "second")
                  ->AsString(),
              "[]TRUE");
    EXPECT_EQ(RunScriptInContext(first, {"READ(h)"}, TScriptLines::AsWritten, "first")->AsString(),
              "secret");
}

TEST_F(StoreFunctionsTest, ReadTakesEitherLineEnd) {
    Write("mixed.txt", "unix\nwindows\r\nlast");
    EXPECT_EQ(
        Run("h := OPENFILE(\"mixed.txt\"), READ(h) ++ \"|\" ++ READ(h) ++ \"|\" ++ READ(h) ++ "
            "\"|\" ++ EOF(h)",
            TScriptTrust::Trusted),
        "unix|windows|last|TRUE");
}

// A file being created is written under a temporary name: until its handle is closed the old
// file stays whole, and then the new one is there whole.
TEST_F(StoreFunctionsTest, ACreatedFileAppearsWholeWhenClosed) {
    Write("data.txt", "old\r\n");
    testing::TStoreTestHost host(m_root);
    TLFT variables;
    TTemplateContext context(Settings(TScriptTrust::Trusted, host));
    context.SetVariables(&variables);
    RunScriptInContext(context, {"h := CREATEFILE(\"data.txt\"), WRITE(h, \"new one\\Nnew two\")"},
                       TScriptLines::AsWritten, "create");
    const std::string file = platform::ToHostPath(m_root, "data.txt");
    EXPECT_EQ(platform::ReadWholeFile(file), "old\r\n");
    RunScriptInContext(context, {"CLOSEFILE(h)"}, TScriptLines::AsWritten, "create");
    EXPECT_EQ(platform::ReadWholeFile(file), "new one\r\nnew two\r\n");
    // No temporary file is left beside it.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_root))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace vorlix::script
