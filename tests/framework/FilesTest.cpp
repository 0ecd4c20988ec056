#include "TestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "tests/support/NotAFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Names with every kind of character that means something to the shell.
const String kAwkwardNames[] = {
    "with blank", "it's",      "double\"quote", "$HOME",      "a`id`b", "semi;colon",
    "amp&",       "pipe|x",    "<angle>",       "(paren)",    "star*",  "question?",
    "[bracket]",  "{brace,x}", "~tilde",        "#hash",      "bang!",  "back\\slash",
    "tab\tx",     "new\nline", "ümlaut é",      "-dash",      "eq=x",   "per%cent",
    "caret^x",    "$(id)",     "x'\"y",         "trailing\\", " lead",  "*",
};

// A command run through Shell on the shell path reaches exactly that file, whatever its
// name holds: the text written into it comes back, and nothing else ran.
TEST(Files, ShellPathSurvivesTheShell) {
    TempFolder tmp;
    const auto folder = GetFolderItem(tmp.Path());
    ASSERT_TRUE(folder);
    for (const auto& name : kAwkwardNames) {
        SCOPED_TRACE(name);
        const auto file = folder->Child(name);
        ASSERT_TRUE(file);
        auto out = file->CreateTextFile();
        ASSERT_TRUE(out);
        out->Write("content of " + name);
        out->Close();

        Shell sh;
        sh.Execute("cat " + file->ShellPath());
        EXPECT_EQ(sh.ErrorCode(), 0) << sh.Result();
        EXPECT_EQ(sh.Result(), "content of " + name);

        // The same path as a folder to create, and as an argument among others.
        const auto sub = folder->Child("dir " + name);
        ASSERT_TRUE(sub);
        sh.Execute("mkdir " + sub->ShellPath() + " && printf '%s' " + sub->ShellPath());
        EXPECT_EQ(sh.ErrorCode(), 0) << sh.Result();
        EXPECT_EQ(sh.Result(), sub->NativePath());
        EXPECT_TRUE(sub->Directory());
    }
    // Nothing but the files and folders made above: no command of a name ran.
    EXPECT_EQ(folder->Count(), 2 * static_cast<Int32>(std::size(kAwkwardNames)));
}

TEST(Files, ShellPathEscapesOnlyWhatIsSpecial) {
    EXPECT_EQ(FolderItem("/a b/c'd").ShellPath(), "/a\\ b/c\\'d");
    EXPECT_EQ(FolderItem("/usr/lib/x-1.2_3+4,5:6@7").ShellPath(), "/usr/lib/x-1.2_3+4,5:6@7");
    EXPECT_EQ(FolderItem("/Grüße").ShellPath(), "/Grüße");
}

TEST(Files, ChildParentAndNames) {
    TempFolder tmp;
    const auto folder = GetFolderItem(tmp.Path());
    ASSERT_TRUE(folder && folder->Directory());
    const auto child = folder->Child("Logs");
    ASSERT_TRUE(child); // an item also for what does not exist yet
    EXPECT_FALSE(child->Exists());
    EXPECT_EQ(child->Name(), "Logs");
    EXPECT_EQ(child->Parent()->NativePath(), tmp.Path());
    EXPECT_EQ(child->Child("x"), nullptr); // not an existing folder
    child->CreateAsFolder();
    EXPECT_EQ(child->LastErrorCode(), 0);
    EXPECT_TRUE(child->Directory());
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(folder->Child(bad), nullptr) << bad;
    WriteFile(tmp.Path() + "/plain", "x");
    EXPECT_EQ(folder->Child("plain")->Child("x"), nullptr); // a file has no children
    EXPECT_EQ(GetFolderItem("/")->Parent(), nullptr);
}

TEST(Files, RenameCopyDeleteAndCount) {
    TempFolder tmp;
    const auto folder = GetFolderItem(tmp.Path());
    WriteFile(tmp.Path() + "/postgresql.conf", "template");
    WriteFile(tmp.Path() + "/postgresql_old.conf", "old");
    const auto conf = folder->Child("postgresql.conf");

    // A rename never replaces another file.
    conf->SetName("postgresql_old.conf");
    EXPECT_NE(conf->LastErrorCode(), 0);
    EXPECT_EQ(ReadFile(tmp.Path() + "/postgresql_old.conf"), "old");
    EXPECT_EQ(conf->Name(), "postgresql.conf");
    folder->Child("postgresql_old.conf")->Delete();
    conf->SetName("postgresql_old.conf");
    EXPECT_EQ(conf->LastErrorCode(), 0);
    EXPECT_EQ(conf->Name(), "postgresql_old.conf");
    EXPECT_EQ(ReadFile(tmp.Path() + "/postgresql_old.conf"), "template");

    // Copy into a folder under the same name; not over an existing file.
    const auto data = folder->Child("Database");
    data->CreateAsFolder();
    conf->CopyFileTo(data);
    EXPECT_EQ(conf->LastErrorCode(), 0);
    EXPECT_EQ(ReadFile(tmp.Path() + "/Database/postgresql_old.conf"), "template");
    WriteFile(tmp.Path() + "/postgresql_old.conf", "changed");
    conf->CopyFileTo(data);
    EXPECT_NE(conf->LastErrorCode(), 0);
    EXPECT_EQ(ReadFile(tmp.Path() + "/Database/postgresql_old.conf"), "template");

    // Count and Item list every entry in name order, hidden ones too.
    WriteFile(tmp.Path() + "/.hidden", "");
    EXPECT_EQ(folder->Count(), 3);
    EXPECT_EQ(folder->Item(1)->Name(), ".hidden");
    EXPECT_EQ(folder->Item(2)->Name(), "Database");
    EXPECT_EQ(folder->Item(3)->Name(), "postgresql_old.conf");
    EXPECT_EQ(folder->Item(4), nullptr);
    EXPECT_EQ(folder->Item(0), nullptr);

    // Delete removes files and empty folders only.
    data->Delete();
    EXPECT_NE(data->LastErrorCode(), 0);
    EXPECT_TRUE(data->Exists());
    data->Child("postgresql_old.conf")->Delete();
    data->Delete();
    EXPECT_FALSE(data->Exists());
}

// Links are followed as a user expects: a loop of links or a link to a missing disk is no
// folder that exists, and the reason says which.  A folder closed to the user is there but
// cannot be listed.
TEST(Files, LinksAreFollowedAndProblemsSayWhy) {
    TempFolder tmp;
    const String root = tmp.Path();
    std::filesystem::create_directory(root + "/real");
    WriteFile(root + "/real/file", "x");
    std::filesystem::create_directory_symlink("real", root + "/good");
    std::filesystem::create_symlink("loop", root + "/loop");
    std::filesystem::create_symlink("/nonexistent/disk/Data", root + "/dangling");
    WriteFile(root + "/plain", "x");
    struct Case {
        const char* name;
        bool exists;
        String folderProblem; // "" or the system's text
        String fileProblem;
    };
    const Case cases[] = {
        {"real", true, "", std::strerror(EISDIR)},
        {"good", true, "", std::strerror(EISDIR)},
        {"loop", false, std::strerror(ELOOP), std::strerror(ELOOP)},
        {"dangling", false, std::strerror(ENOENT), std::strerror(ENOENT)},
        {"plain", true, std::strerror(ENOTDIR), ""},
        {"missing", false, "", ""}, // simply not there: nothing to explain
    };
    for (const Case& c : cases) {
        const auto item = GetFolderItem(root)->Child(c.name);
        const String path = root + "/" + c.name + ": ";
        EXPECT_EQ(item->Exists(), c.exists) << c.name;
        EXPECT_EQ(item->Problem(True), c.folderProblem.empty() ? "" : path + c.folderProblem)
            << c.name;
        EXPECT_EQ(item->Problem(False), c.fileProblem.empty() ? "" : path + c.fileProblem)
            << c.name;
    }
    EXPECT_EQ(GetFolderItem(root)->Child("good")->Count(), 1);

    // A folder closed to its user (root is never refused, so a child process drops to an
    // ordinary account to see what a user sees).
    std::filesystem::create_directory(root + "/closed");
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/closed").c_str(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const auto closed = GetFolderItem(root)->Child("closed");
        const bool ok =
            closed->Exists() && closed->Problem(True) == root + "/closed: " + std::strerror(EACCES);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod((root + "/closed").c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Files, TextStreams) {
    TempFolder tmp;
    const auto file = GetFolderItem(tmp.Path())->Child("log.txt");
    auto out = file->CreateTextFile();
    ASSERT_TRUE(out);
    out->WriteLine("first");
    out->WriteLine("zweite Zeile äöü");
    out->Close();
    out = file->AppendToTextFile();
    ASSERT_TRUE(out);
    out->Write("third\r\nfourth");
    out->Close();
    EXPECT_EQ(ReadFile(file->NativePath()), "first\nzweite Zeile äöü\nthird\r\nfourth");

    auto in = file->OpenAsTextFile();
    ASSERT_TRUE(in);
    std::vector<String> lines;
    while (!in->EOF())
        lines.push_back(in->ReadLine());
    EXPECT_EQ(lines, (std::vector<String>{"first", "zweite Zeile äöü", "third", "fourth"}));
    EXPECT_EQ(in->ReadLine(), "");
    in->Close();
    in = file->OpenAsTextFile();
    in->ReadLine();
    EXPECT_EQ(in->ReadAll(), "zweite Zeile äöü\nthird\r\nfourth");

    // No stream where there is no file to read, or a folder in the way.
    EXPECT_EQ(GetFolderItem(tmp.Path())->Child("missing")->OpenAsTextFile(), nullptr);
    std::filesystem::create_directory(tmp.Path() + "/dir");
    const auto dir = GetFolderItem(tmp.Path() + "/dir");
    EXPECT_EQ(dir->OpenAsTextFile(), nullptr);
    EXPECT_EQ(dir->AppendToTextFile(), nullptr);
    EXPECT_EQ(dir->CreateTextFile(), nullptr);
    EXPECT_EQ(dir->OpenAsBinaryFile(False), nullptr);
}

TEST(Files, BinaryStreams) {
    TempFolder tmp;
    const auto file = GetFolderItem(tmp.Path())->Child("data.bin");
    auto out = file->CreateBinaryFile();
    ASSERT_TRUE(out);
    const String bytes("\x00\x01\xFF\r\n\x1A tail", 10);
    out->Write(bytes);
    EXPECT_EQ(out->Length(), 10);
    out->Close();
    auto in = file->OpenAsBinaryFile(False);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->Length(), 10);
    EXPECT_EQ(in->Read(3), bytes.substr(0, 3));
    EXPECT_EQ(in->Position(), 3);
    EXPECT_EQ(in->Read(100), bytes.substr(3));
    EXPECT_TRUE(in->EOF());
    EXPECT_EQ(in->Read(1), "");
    in->Close();
    EXPECT_EQ(in->Read(1), ""); // a closed stream reads nothing
}

// Where a file belongs, a named pipe, a socket or a device is refused by every way of
// opening or copying it, at once: an open of a pipe would wait for its other end, and a
// device is no file to read, empty or append to.  Nothing is made or changed.
TEST(Files, WhatIsNoRegularFileIsRefusedAtOnce) {
    using Clock = std::chrono::steady_clock;
    TempFolder tmp;
    const String root = tmp.Path();
    tobrinka_test::PipeWatch pipe(root + "/pipe");
    ASSERT_TRUE(pipe.Made());
    ASSERT_TRUE(tobrinka_test::MakeSocket(root + "/socket"));
    std::filesystem::create_symlink("pipe", root + "/link to pipe");
    std::filesystem::create_directory(root + "/copies");
    const auto copies = GetFolderItem(root + "/copies");

    struct Item {
        const char* name;
        String path;
        const char* kind;
    };
    const Item items[] = {
        {"named pipe", root + "/pipe", "named pipe"},
        {"socket", root + "/socket", "socket"},
        {"device", "/dev/null", "device"},
        {"link to a named pipe", root + "/link to pipe", "named pipe"},
    };
    struct Way {
        const char* name;
        std::function<bool(FolderItem&)> done; // true when a stream or a copy came about
    };
    const Way ways[] = {
        {"OpenAsTextFile", [](FolderItem& f) { return f.OpenAsTextFile() != nullptr; }},
        {"CreateTextFile", [](FolderItem& f) { return f.CreateTextFile() != nullptr; }},
        {"AppendToTextFile", [](FolderItem& f) { return f.AppendToTextFile() != nullptr; }},
        {"OpenAsBinaryFile", [](FolderItem& f) { return f.OpenAsBinaryFile(False) != nullptr; }},
        {"OpenAsBinaryFile read-write",
         [](FolderItem& f) { return f.OpenAsBinaryFile(True) != nullptr; }},
        {"CreateBinaryFile", [](FolderItem& f) { return f.CreateBinaryFile() != nullptr; }},
        {"CopyFileTo",
         [&copies](FolderItem& f) {
             f.CopyFileTo(copies);
             return f.LastErrorCode() == 0;
         }},
    };
    for (const Item& item : items) {
        FolderItem file(item.path);
        EXPECT_TRUE(file.Exists()) << item.name;
        EXPECT_EQ(file.Problem(False),
                  item.path + ": Not a regular file (" + String(item.kind) + ")")
            << item.name;
        for (const Way& way : ways) {
            SCOPED_TRACE(String(item.name) + ", " + way.name);
            const auto start = Clock::now();
            EXPECT_FALSE(way.done(file));
            EXPECT_LT(Clock::now() - start, pipe.Limit()) << "waited on it";
            EXPECT_EQ(file.LastErrorCode(), kNotARegularFile);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat((root + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(copies->Count(), 0);

    // A regular file behind a link is a file as before, and its copy a file of its own.
    WriteFile(root + "/real", "text");
    std::filesystem::create_symlink("real", root + "/link to real");
    FolderItem linked(root + "/link to real");
    ASSERT_NE(linked.OpenAsTextFile(), nullptr);
    EXPECT_EQ(linked.OpenAsTextFile()->ReadAll(), "text");
    linked.CopyFileTo(copies);
    EXPECT_EQ(linked.LastErrorCode(), 0);
    EXPECT_EQ(ReadFile(root + "/copies/link to real"), "text");
    EXPECT_FALSE(std::filesystem::is_symlink(root + "/copies/link to real"));
}

TEST(Files, GetFolderItemAndSpecialFolders) {
    TempFolder tmp;
    MachineScope scope;
    auto& machine = Machine::Current();
    std::filesystem::create_directories(tmp.Path() + "/apps/app/bin");
    machine.ExecutablePath = tmp.Path() + "/apps/app/bin/TobrinkaConverter";

    // A bare name lies next to the application folder.
    const auto prefs = GetFolderItem("Tobrinka Preferences");
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->NativePath(), tmp.Path() + "/apps/Tobrinka Preferences");
    EXPECT_EQ(SpecialFolder::ApplicationFolder()->NativePath(), tmp.Path() + "/apps/app");
    EXPECT_EQ(App().ExecutableFile()->Name(), "TobrinkaConverter");

    EXPECT_EQ(GetFolderItem(""), nullptr);
    EXPECT_EQ(GetFolderItem("/no/such/folder/item"), nullptr);
    EXPECT_EQ(GetFolderItem(tmp.Path() + "/x/../apps/")->NativePath(), tmp.Path() + "/apps");
    EXPECT_EQ(GetFolderItem(tmp.Path() + "/missing")->Exists(), false);

    // The special folders follow the seam, and exist or are none.
    machine.SetHome(tmp.Path() + "/home");
    machine.EtcRoot = tmp.Path() + "/etc";
    EXPECT_EQ(SpecialFolder::Desktop(), nullptr);
    for (const char* sub :
         {"/home/Desktop", "/home/Documents", "/home/.config", "/home/.local/share", "/etc"})
        std::filesystem::create_directories(tmp.Path() + sub);
    EXPECT_EQ(SpecialFolder::Desktop()->NativePath(), tmp.Path() + "/home/Desktop");
    EXPECT_EQ(SpecialFolder::Documents()->NativePath(), tmp.Path() + "/home/Documents");
    EXPECT_EQ(SpecialFolder::Preferences()->NativePath(), tmp.Path() + "/home/.config");
    EXPECT_EQ(SpecialFolder::UserLibrary()->NativePath(), tmp.Path() + "/home/.local/share");
    EXPECT_EQ(SpecialFolder::Etc()->NativePath(), tmp.Path() + "/etc");
}

TEST(Files, LaunchGoesThroughTheSeam) {
    MachineScope scope;
    std::vector<String> opened;
    Machine::Current().Launch = [&](const String& path) {
        opened.push_back(path);
        return True;
    };
    FolderItem item("/some/folder");
    item.Launch();
    EXPECT_EQ(item.LastErrorCode(), 0);
    EXPECT_EQ(opened, std::vector<String>{"/some/folder"});
}

} // namespace
