// The configuration files of the data directory on plain files, without a server: the
// template installed, the chosen port written and reset, left-overs of interrupted runs.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace server_tests;
using tobrinka_test::TempDir;

enum class Op { Check, Modify, Hba, Reset };

// File contents by name; nothing means the file must be absent.  "@CONF@" stands for the
// template "postgresql.conf", "@CONF:n@" for it with port n, "@HBA@" for "pg_hba.conf".
using Files = std::map<std::string, std::optional<std::string>>;

struct ConfCase {
    const char* name;
    Files before;
    bool templates; // Resources holds the two templates
    int port;       // dbPortForMultiTobrinka
    std::vector<Op> ops;
    Files after;
};

void PrintTo(const ConfCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(const std::string& text) {
    if (text == "@CONF@")
        return Template("postgresql.conf");
    if (text == "@HBA@")
        return Template("pg_hba.conf");
    if (text.rfind("@CONF:", 0) == 0)
        return Replaced(Template("postgresql.conf"), "port = 9977",
                        "port = " + text.substr(6, text.size() - 7));
    return text;
}

const std::string kInitdbConf = "# initdb's file\nport = 5432\nmax_connections = 100\n";
const std::string kInitdbHba = "# initdb's rules\nlocal all all trust\n";

// The window with the data directory held as a run holds it, the log beside it.
ConvWindow& Hold(const std::string& data, const std::string& resources) {
    ConvWindow& w = tobrinka_test::Window();
    w.DatabaseFolder = GetFolderItem(data);
    w.ResourcesFolder = GetFolderItem(resources);
    const std::string logs = fs::path(data).parent_path().string() + "/Logs";
    fs::create_directory(logs);
    w.LogsFolder = GetFolderItem(logs);
    int error = 0;
    w.DatabaseFd = held::OpenFolder(data, error);
    EXPECT_TRUE(w.DatabaseFd.Valid()) << data;
    return w;
}

void Do(ConvWindow& w, Op op) {
    switch (op) {
    case Op::Check:
        w.CheckConfFile();
        break;
    case Op::Modify:
        w.ModifyPostgresConf();
        break;
    case Op::Hba:
        w.ModPG_HBA();
        break;
    case Op::Reset:
        w.ResetConfFile();
        break;
    }
}

class ConfFilesTest : public ::testing::TestWithParam<ConfCase> {
protected:
    void SetUp() override {
        tobrinka_test::ResetWindowState();
        data_ = temp_.MakeFolder("Database");
        resources_ = temp_.MakeFolder("Resources");
    }
    void TearDown() override { tobrinka_test::ResetWindowState(); }

    TempDir temp_;
    std::string data_;
    std::string resources_;
};

TEST_P(ConfFilesTest, LeavesTheDataDirectoryAsExpected) {
    const ConfCase& c = GetParam();
    ASSERT_FALSE(Template("postgresql.conf").empty());
    ASSERT_EQ(Template("postgresql.conf").rfind("port = 9977\n", 0), 0u)
        << "the template must begin with its port line";
    for (const auto& [name, text] : c.before)
        WriteFile(data_ + "/" + name, Expand(*text));
    if (c.templates) {
        WriteFile(resources_ + "/postgresql.conf", Template("postgresql.conf"));
        WriteFile(resources_ + "/pg_hba.conf", Template("pg_hba.conf"));
    }
    ConvWindow& w = Hold(data_, resources_);
    w.dbPortForMultiTobrinka = c.port;
    for (Op op : c.ops)
        Do(w, op);
    EXPECT_FALSE(w.RunFailed) << w.FailureReason;
    for (const auto& [name, text] : c.after) {
        std::optional<std::string> actual = ReadFile(data_ + "/" + name);
        if (!text) {
            EXPECT_FALSE(actual) << name << " should be absent";
            continue;
        }
        EXPECT_TRUE(actual) << name << " is missing";
        if (actual) {
            EXPECT_EQ(*actual, Expand(*text)) << name;
        }
    }
}

// The shipped template: the port line first, no comment (a file with one is taken for
// initdb's), and durable settings, since the cluster outlives the conversion; what only
// speeds up the load is given to the conversion's own start, not written here.
TEST(ConfTemplateTest, StartsWithItsPortAndStatesDurableSettings) {
    const std::string conf = Template("postgresql.conf");
    ASSERT_EQ(conf.rfind("port = 9977\n", 0), 0u);
    EXPECT_EQ(conf.find('#'), std::string::npos);
    std::map<std::string, std::vector<std::string>> settings;
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        ASSERT_NE(equals, std::string::npos) << line;
        settings[line.substr(0, equals)].push_back(line.substr(equals + 3));
    }
    const std::map<std::string, std::string> durable = {{"fsync", "on"},
                                                        {"synchronous_commit", "on"},
                                                        {"wal_level", "replica"},
                                                        {"max_wal_senders", "10"}};
    for (const auto& [name, value] : durable)
        EXPECT_EQ(settings[name], std::vector<std::string>{value}) << name;
    for (const auto& [name, values] : settings)
        EXPECT_EQ(values.size(), 1u) << name << " is set more than once";
}

const std::optional<std::string> kAbsent;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfFilesTest,
    ::testing::Values(
        ConfCase{"Port9977FreeEndsAsTheTemplate",
                 {{"postgresql.conf", kInitdbConf}, {"pg_hba.conf", kInitdbHba}},
                 true,
                 9977,
                 {Op::Check, Op::Hba, Op::Reset},
                 {{"postgresql.conf", "@CONF@"},
                  {"pg_hba.conf", "@HBA@"},
                  {"postgresql_old.conf", kAbsent},
                  {"postgresql_new.conf", kAbsent}}},
        ConfCase{"OtherPortWhileTheConversionRuns",
                 {{"postgresql.conf", kInitdbConf}},
                 true,
                 9979,
                 {Op::Check, Op::Modify},
                 {{"postgresql.conf", "@CONF:9979@"}, {"postgresql_old.conf", "@CONF@"}}},
        ConfCase{"OtherPortResetAtTheEnd",
                 {{"postgresql.conf", kInitdbConf}, {"pg_hba.conf", kInitdbHba}},
                 true,
                 9979,
                 {Op::Check, Op::Modify, Op::Hba, Op::Reset},
                 {{"postgresql.conf", "@CONF@"},
                  {"pg_hba.conf", "@HBA@"},
                  {"postgresql_old.conf", kAbsent},
                  {"postgresql_new.conf", kAbsent}}},
        ConfCase{"FileWithHashIsReplacedByTheTemplate",
                 {{"postgresql.conf", "port = 9977\n# a comment\nwork_mem = 1MB\n"}},
                 true,
                 9978,
                 {Op::Modify},
                 {{"postgresql.conf", "@CONF:9978@"}, {"postgresql_old.conf", "@CONF@"}}},
        ConfCase{"EveryOccurrenceOfThePortLineIsReplaced",
                 {{"postgresql.conf", "port = 9977\nx = 'port = 9977'\n"}},
                 true,
                 9990,
                 {Op::Modify},
                 {{"postgresql.conf", "port = 9990\nx = 'port = 9990'\n"},
                  {"postgresql_old.conf", "port = 9977\nx = 'port = 9977'\n"}}},
        ConfCase{"LeftOverOldComesBackBeforeThePortIsWritten",
                 {{"postgresql.conf", "port = 9981\nx = 1\n"},
                  {"postgresql_old.conf", "port = 9977\nbar = 2\n"}},
                 true,
                 9978,
                 {Op::Modify},
                 {{"postgresql.conf", "port = 9978\nbar = 2\n"},
                  {"postgresql_old.conf", "port = 9977\nbar = 2\n"}}},
        ConfCase{"LeftOverOldComesBackAtTheReset",
                 {{"postgresql.conf", "port = 9981\nx = 1\n"}, {"postgresql_old.conf", "@CONF@"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "@CONF@"}, {"postgresql_old.conf", kAbsent}}},
        ConfCase{
            "FirstLineNaming9980IsRewrittenWithCrLf",
            {{"postgresql.conf", "port = 9980\nlisten_addresses = 'localhost'\nlast = 1"}},
            true,
            9977,
            {Op::Reset},
            {{"postgresql.conf", "port = 9977\r\nlisten_addresses = 'localhost'\r\nlast = 1\r\n"},
             {"postgresql_new.conf", kAbsent}}},
        ConfCase{"CrLfFileKeepsOneCrPerLine",
                 {{"postgresql.conf", "port = 9980\r\na = 1\r\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "port = 9977\r\na = 1\r\n"}}},
        ConfCase{"PortWordIgnoresCase",
                 {{"postgresql.conf", "PORT = 9980\nx = 1\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "port = 9977\r\nx = 1\r\n"}}},
        ConfCase{
            "StaleNewFileIsReplaced",
            {{"postgresql.conf", "port = 9980\na = 1\n"}, {"postgresql_new.conf", "junk"}},
            true,
            9977,
            {Op::Reset},
            {{"postgresql.conf", "port = 9977\r\na = 1\r\n"}, {"postgresql_new.conf", kAbsent}}},
        ConfCase{"Port9977LineWritesNothing",
                 {{"postgresql.conf", "port = 9977\nx = 1\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "port = 9977\nx = 1\n"}, {"postgresql_new.conf", kAbsent}}},
        ConfCase{"UppercasePort9977LineWritesNothing",
                 {{"postgresql.conf", "PORT = 9977\nx = 1\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "PORT = 9977\nx = 1\n"}, {"postgresql_new.conf", kAbsent}}},
        ConfCase{"FirstLineCommentIsLeftAlone",
                 {{"postgresql.conf", "# comment\nport = 9980\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "# comment\nport = 9980\n"}}},
        ConfCase{"FirstLineOtherSettingIsLeftAlone",
                 {{"postgresql.conf", "listen_addresses = '*'\nport = 9980\n"}},
                 true,
                 9977,
                 {Op::Reset},
                 {{"postgresql.conf", "listen_addresses = '*'\nport = 9980\n"}}},
        ConfCase{"ModifyWithoutAFileOnlyCopiesTheTemplate",
                 {},
                 true,
                 9979,
                 {Op::Modify},
                 {{"postgresql.conf", "@CONF@"}, {"postgresql_old.conf", kAbsent}}},
        ConfCase{"MissingTemplatesLeaveNoFiles",
                 {{"postgresql.conf", kInitdbConf}, {"pg_hba.conf", kInitdbHba}},
                 false,
                 9979,
                 {Op::Check, Op::Modify, Op::Hba, Op::Reset},
                 {{"postgresql.conf", kAbsent},
                  {"pg_hba.conf", kAbsent},
                  {"postgresql_old.conf", kAbsent}}}),
    [](const ::testing::TestParamInfo<ConfCase>& info) { return info.param.name; });

// ---- what does not belong where a configuration file does ------------------------------

// A link (to a file outside, with a text that must go nowhere), a folder or a named pipe
// where one of the files belongs: the operation reads and writes nothing through it, fails
// the run and names the file in the log.
struct ForeignItemCase {
    const char* name;
    const char* file; // where the item stands in the data directory
    enum { Link, Folder, Pipe } item;
    Op op;
    int port;
};

void PrintTo(const ForeignItemCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignItemTest : public ::testing::TestWithParam<ForeignItemCase> {
protected:
    void SetUp() override { tobrinka_test::ResetWindowState(); }
    void TearDown() override { tobrinka_test::ResetWindowState(); }
};

TEST_P(ForeignItemTest, FailsTheRunAndGoesNowhere) {
    const ForeignItemCase& c = GetParam();
    TempDir temp;
    const std::string data = temp.MakeFolder("Database");
    const std::string resources = temp.MakeFolder("Resources");
    const std::string elsewhere = temp.MakeFolder("elsewhere");
    WriteFile(resources + "/postgresql.conf", Template("postgresql.conf"));
    WriteFile(resources + "/pg_hba.conf", Template("pg_hba.conf"));
    // The others as a run would have them, the port line of the old one outside too, so
    // that every operation would take it on.
    const std::string secret = "port = 9977\nsecret = 'nur fuer root 4711'\n";
    const std::string target = elsewhere + "/secret.conf";
    WriteFile(target, secret);
    WriteFile(data + "/postgresql.conf", "port = 9980\na = 1\n");
    WriteFile(data + "/pg_hba.conf", kInitdbHba);
    const std::string item = data + "/" + c.file;
    fs::remove(item);
    switch (c.item) {
    case ForeignItemCase::Link:
        ASSERT_EQ(::symlink(target.c_str(), item.c_str()), 0);
        break;
    case ForeignItemCase::Folder:
        ASSERT_EQ(::mkdir(item.c_str(), 0700), 0);
        break;
    case ForeignItemCase::Pipe:
        ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
        break;
    }
    ConvWindow& w = Hold(data, resources);
    w.dbPortForMultiTobrinka = c.port;

    Do(w, c.op);

    EXPECT_TRUE(w.RunFailed);
    EXPECT_NE(w.FailureReason.find(std::string("\"Database/") + c.file + "\""), std::string::npos)
        << w.FailureReason;
    const std::vector<LogEntry> log = ParseLog(
        ReadFile(fs::path(data).parent_path().string() + "/Logs/Conversion_Log.txt").value_or(""));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].message.find(c.file), std::string::npos) << log[0].message;
    EXPECT_EQ(ReadFile(target), secret) << "the file outside was changed";
    for (const auto& entry : fs::directory_iterator(data)) {
        if (!entry.is_symlink() && entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path().string())->find("4711"), std::string::npos)
                << entry.path() << " holds the text of the file outside";
        }
    }
    EXPECT_TRUE(fs::is_symlink(item) || fs::exists(item)) << "the item itself stays";
}

INSTANTIATE_TEST_SUITE_P(
    Items, ForeignItemTest,
    ::testing::Values(
        ForeignItemCase{"LinkAsConfAtTheCheck", "postgresql.conf", ForeignItemCase::Link, Op::Check,
                        9977},
        ForeignItemCase{"LinkAsOldConfAtTheModify", "postgresql_old.conf", ForeignItemCase::Link,
                        Op::Modify, 9979},
        ForeignItemCase{"LinkAsConfAtTheModify", "postgresql.conf", ForeignItemCase::Link,
                        Op::Modify, 9979},
        ForeignItemCase{"LinkAsOldConfAtTheReset", "postgresql_old.conf", ForeignItemCase::Link,
                        Op::Reset, 9977},
        ForeignItemCase{"LinkAsConfAtTheReset", "postgresql.conf", ForeignItemCase::Link, Op::Reset,
                        9977},
        ForeignItemCase{"LinkAsNewConfAtTheReset", "postgresql_new.conf", ForeignItemCase::Link,
                        Op::Reset, 9977},
        ForeignItemCase{"LinkAsHbaConf", "pg_hba.conf", ForeignItemCase::Link, Op::Hba, 9977},
        ForeignItemCase{"FolderAsHbaConf", "pg_hba.conf", ForeignItemCase::Folder, Op::Hba, 9977},
        ForeignItemCase{"PipeAsOldConfAtTheReset", "postgresql_old.conf", ForeignItemCase::Pipe,
                        Op::Reset, 9977}),
    [](const ::testing::TestParamInfo<ForeignItemCase>& info) { return info.param.name; });

// ---- the templates are the program's own ---------------------------------------------------

// Installed in root's home (a folder only root may enter), the templates still arrive in a
// data directory of the account that runs the server: they are read with the program's own
// rights, and only their text is written as that account.
TEST(ProgramsTemplatesTest, ArriveFromAFolderTheServerAccountCannotEnter) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs the server as another account";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "the machine has no account \"nobody\"";
    tobrinka_test::ResetWindowState();
    TempDir temp;
    const std::string home = temp.MakeFolder("root");
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    const std::string resources = temp.MakeFolder("root/Resources");
    WriteFile(resources + "/postgresql.conf", Template("postgresql.conf"));
    WriteFile(resources + "/pg_hba.conf", Template("pg_hba.conf"));
    ASSERT_EQ(::chmod((resources + "/postgresql.conf").c_str(), 0600), 0);
    const std::string data = temp.MakeFolder("Database");
    WriteFile(data + "/postgresql.conf", kInitdbConf);
    WriteFile(data + "/pg_hba.conf", kInitdbHba);
    for (const std::string& path : {data, data + "/postgresql.conf", data + "/pg_hba.conf"})
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    ConvWindow& w = Hold(data, resources);
    w.ServerUid = nobody->pw_uid;
    w.ServerGid = nobody->pw_gid;
    w.dbPortForMultiTobrinka = 9979;

    w.CheckConfFile();
    const std::optional<std::string> during = ReadFile(data + "/postgresql.conf");
    w.ModifyPostgresConf();
    const std::optional<std::string> withPort = ReadFile(data + "/postgresql.conf");
    w.ModPG_HBA();
    w.ResetConfFile();
    w.ServerUid = w.ServerGid = -1;

    EXPECT_FALSE(w.RunFailed) << w.FailureReason;
    EXPECT_EQ(during, Template("postgresql.conf"));
    EXPECT_EQ(withPort, Expand("@CONF:9979@"));
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"), Template("postgresql.conf"));
    EXPECT_EQ(ReadFile(data + "/pg_hba.conf"), Template("pg_hba.conf"));
    for (const char* name : {"postgresql.conf", "pg_hba.conf"}) {
        struct stat st {};
        ASSERT_EQ(::stat((data + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, nobody->pw_uid) << name << " was not written as the server account";
    }
    tobrinka_test::ResetWindowState();
}

// A template that this program cannot read (no read right, or a folder or a named pipe in
// its place) fails the run with a German message naming the template, not with the
// server's later words about a configuration file missing from "Database"; nothing in the
// data directory is changed.
struct UnreadableTemplateCase {
    const char* name;
    const char* file;
    enum { NoReadRight, Folder, Pipe } item;
    Op op;
    int port;
};

void PrintTo(const UnreadableTemplateCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableTemplateTest : public ::testing::TestWithParam<UnreadableTemplateCase> {
protected:
    void SetUp() override { tobrinka_test::ResetWindowState(); }
    void TearDown() override { tobrinka_test::ResetWindowState(); }
};

TEST_P(UnreadableTemplateTest, FailsTheRunNamingTheTemplate) {
    const UnreadableTemplateCase& c = GetParam();
    if (c.item == UnreadableTemplateCase::NoReadRight && ::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without read rights";
    TempDir temp;
    const std::string data = temp.MakeFolder("Database");
    const std::string resources = temp.MakeFolder("Resources");
    WriteFile(resources + "/postgresql.conf", Template("postgresql.conf"));
    WriteFile(resources + "/pg_hba.conf", Template("pg_hba.conf"));
    WriteFile(data + "/postgresql.conf", kInitdbConf);
    WriteFile(data + "/pg_hba.conf", kInitdbHba);
    const std::string path = resources + "/" + c.file;
    switch (c.item) {
    case UnreadableTemplateCase::NoReadRight:
        ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
        break;
    case UnreadableTemplateCase::Folder:
        fs::remove(path);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
    case UnreadableTemplateCase::Pipe:
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    }
    ConvWindow& w = Hold(data, resources);
    w.dbPortForMultiTobrinka = c.port;

    Do(w, c.op);

    EXPECT_TRUE(w.RunFailed);
    const std::string named = "Die Vorlage \"" + path + "\"";
    EXPECT_NE(w.FailureReason.find(named), std::string::npos) << w.FailureReason;
    EXPECT_NE(w.FailureReason.find("kann nicht gelesen werden"), std::string::npos)
        << w.FailureReason;
    const std::vector<LogEntry> log = ParseLog(
        ReadFile(fs::path(data).parent_path().string() + "/Logs/Conversion_Log.txt").value_or(""));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].message.find(named), std::string::npos) << log[0].message;
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"), kInitdbConf);
    EXPECT_EQ(ReadFile(data + "/pg_hba.conf"), kInitdbHba);
    EXPECT_FALSE(fs::exists(data + "/postgresql_old.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Templates, UnreadableTemplateTest,
    ::testing::Values(UnreadableTemplateCase{"ConfWithoutReadRightAtTheCheck", "postgresql.conf",
                                             UnreadableTemplateCase::NoReadRight, Op::Check, 9977},
                      UnreadableTemplateCase{"ConfAsAFolderAtTheModify", "postgresql.conf",
                                             UnreadableTemplateCase::Folder, Op::Modify, 9979},
                      UnreadableTemplateCase{"HbaAsAPipe", "pg_hba.conf",
                                             UnreadableTemplateCase::Pipe, Op::Hba, 9977},
                      UnreadableTemplateCase{"HbaWithoutReadRight", "pg_hba.conf",
                                             UnreadableTemplateCase::NoReadRight, Op::Hba, 9977}),
    [](const ::testing::TestParamInfo<UnreadableTemplateCase>& info) { return info.param.name; });

} // namespace
