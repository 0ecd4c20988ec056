// A run acts only with the rights of the account it converts for, and on no path that
// another account can change.  Started as root on a folder of "nobody", it reads the
// legacy store as nobody: links he laid into stores he cannot read bring none of their
// records or bytes into the cluster, and the log says what was not read.  His Desktop
// swapped for another account's just as the pass ends leaves that account's server
// running, and the run stops its own.  A legacy folder that another account may write
// (through its group, or a folder above it that everyone may write) is refused at
// "Weiter" before anything is made; a group that holds no one but the owner, and /tmp's
// sticky bit, are no reason to refuse.

#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/UniqueFd.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/ConvWindow.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kSuccess = "Konvertierung erfolgreich abgeschlossen";

// ---- accounts and groups ------------------------------------------------------------------

// An account of the machine by name ("root" is this process's own); none when the machine
// lacks it, with the reason added to `why`.
std::optional<Account> Named(const std::string& name, std::string& why) {
    std::optional<Account> a = name == "root" ? std::optional<Account>(Self()) : OtherAccount(name);
    if (!a || (name == "root" && a->uid != 0)) {
        why += "the machine has no account \"" + name + "\" to use; ";
        return std::nullopt;
    }
    return a;
}

std::optional<gid_t> GroupNamed(const std::string& name) {
    if (const group* g = ::getgrnam(name.c_str()))
        return g->gr_gid;
    return std::nullopt;
}

// The accounts other than `owner` that a group holds: its members, and the accounts whose
// primary group it is (read from the machine's group and account lists).
std::vector<std::string> OthersInGroup(gid_t gid, const std::string& owner) {
    std::vector<std::string> others;
    if (const group* g = ::getgrgid(gid))
        for (char** member = g->gr_mem; member && *member; ++member)
            if (owner != *member)
                others.push_back(*member);
    ::setpwent();
    while (const passwd* pw = ::getpwent())
        if (pw->pw_gid == gid && owner != pw->pw_name &&
            std::find(others.begin(), others.end(), pw->pw_name) == others.end())
            others.push_back(pw->pw_name);
    ::endpwent();
    return others;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Root's own groups as a login gives them (group 0 among the supplementary ones, which a
// test runner may have started it without), for as long as the object lives.
struct RootsGroups {
    std::vector<gid_t> before;
    RootsGroups() {
        before.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        before.resize(static_cast<size_t>(
            std::max(::getgroups(static_cast<int>(before.size()), before.data()), 0)));
        const gid_t root = 0;
        ::setgroups(1, &root);
    }
    ~RootsGroups() { ::setgroups(before.size(), before.data()); }
};

// ---- what a run left ----------------------------------------------------------------------

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every regular file below `folder` (links not followed) whose bytes hold `bytes`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& bytes) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (fs::symlink_status(it->path(), sec).type() == fs::file_type::regular &&
            Contains(ReadFile(it->path().string()), bytes))
            found.push_back(fs::relative(it->path(), folder).string());
    }
    return found;
}

std::string LogText(const std::vector<LogEntry>& entries) {
    std::string out = "The log:\n";
    for (const LogEntry& e : entries)
        out += "  " + e.tag + " #" + std::to_string(e.number) + ": " + e.message + " | " +
               e.detail + "\n";
    return out;
}

// The entries that say why something could not be read, naming it by one of `names`: no
// permission, or a way through a magic link of /proc, which is never taken.
std::vector<LogEntry> Unreadable(const std::vector<LogEntry>& entries,
                                 const std::vector<std::string>& names) {
    const std::string denied = std::strerror(EACCES);
    const std::string magic = std::strerror(ELOOP);
    std::vector<LogEntry> found;
    for (const LogEntry& e : entries) {
        const std::string text = e.message + "\n" + e.detail;
        if ((Contains(text, denied) || Contains(text, magic)) &&
            std::any_of(names.begin(), names.end(),
                        [&text](const std::string& n) { return Contains(text, n); }))
            found.push_back(e);
    }
    return found;
}

// The state pg_controldata reads in a cluster's control file ("shut down", "in
// production", ...), with the machine's PostgreSQL programs that the launchers run.
std::string ClusterState(const std::string& data) {
    std::string bindir = "/usr/lib/postgresql/" + ReadFile(data + "/PG_VERSION");
    bindir.erase(bindir.find_last_not_of("\n") + 1);
    bindir += "/bin";
    const std::string launcher = ReadFile(tobrinka_test::LauncherPath() + "pg_ctl");
    if (const size_t at = launcher.find("\nprogram='"); at != std::string::npos) {
        const size_t start = at + 10;
        const std::string program = launcher.substr(start, launcher.find('\'', start) - start);
        bindir = fs::path(program).parent_path().string();
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(bindir + "/pg_controldata"),
            {"-D", QString::fromStdString(data)});
    p.waitForFinished(30000);
    const std::string out = p.readAll().toStdString();
    const std::string label = "Database cluster state:";
    const size_t at = out.find(label);
    if (at == std::string::npos)
        return "(no state: " + out + ")";
    std::string state = out.substr(at + label.size());
    state = state.substr(0, state.find('\n'));
    state.erase(0, state.find_first_not_of(' '));
    return state;
}

// ---- legacy stores ------------------------------------------------------------------------

struct Attachment {
    std::string list;
    long docid = 0;
    std::string bytes;
};

void WriteAttachmentsFile(const std::string& path, const std::vector<Attachment>& attachments) {
    using V = VWriterValue;
    VDatabaseWriter w;
    ASSERT_TRUE(w.Create(path, Settings::LegacyKey())) << w.ErrString();
    ASSERT_TRUE(w.CreateTable(
        "EMAIL",
        {{"LIST", "VarChar"}, {"DOCID", "long"}, {"FILENAME", "VarChar"}, {"SOURCE", "blob"}}));
    ASSERT_TRUE(w.BeginTransaction()) << w.ErrString();
    for (const Attachment& a : attachments)
        ASSERT_NE(w.Insert("EMAIL", {V::Text(a.list), V::Integer(a.docid),
                                     V::Text("anhang-" + std::to_string(a.docid) + ".bin"),
                                     V::Blob(a.bytes)}),
                  0)
            << w.ErrString();
    ASSERT_TRUE(w.CommitTransaction()) << w.ErrString();
    w.Close();
    ASSERT_EQ(w.ErrNumber(), 0) << w.ErrString();
    ::chmod(path.c_str(), 0644);
}

// The clean store of another account, told by `mark`: one more table GEHEIM whose record
// holds the mark, and an attachments file whose one attachment (for the row of L_268)
// holds it too.
void WriteMarkedStore(const std::string& folder, const std::string& mark) {
    WriteCleanLegacyStore(folder, [&mark](VDatabaseWriter& w) {
        ASSERT_TRUE(w.CreateTable("GEHEIM", {{"TITLE", "VarChar"}}));
        w.Insert("GEHEIM", {VWriterValue::Text("Datensatz " + mark)});
    });
    WriteAttachmentsFile(folder + "/Attachments/Attachments-0001.qdb",
                         {{"268", 1, "Anhang " + mark}});
}

// The clean store with a list table L_300 of `count` rows and one attachments file that
// holds an attachment of `size` bytes (that do not compress) for each row: its transfer
// takes a while.
void WriteStoreWithLargeAttachments(const std::string& root, int count, size_t size) {
    WriteCleanLegacyStore(root, [count](VDatabaseWriter& w) {
        ASSERT_TRUE(w.CreateTable("L_300", {{"DOCID", "long"}, {"DELETED", "bool"}}));
        for (int k = 1; k <= count; ++k)
            w.Insert("L_300", {VWriterValue::Integer(k), VWriterValue::Bool(false)});
    });
    std::vector<Attachment> attachments;
    uint64_t state = 0x2545F4914F6CDD1DULL;
    for (int k = 1; k <= count; ++k) {
        std::string bytes(size, '\0');
        for (char& b : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<char>(state & 0xFF);
        }
        attachments.push_back({"300", k, std::move(bytes)});
    }
    WriteAttachmentsFile(root + "/Attachments/Attachments-0001.qdb", attachments);
}

// ---- the refusal at "Weiter" --------------------------------------------------------------

// The run stayed on the folder page, which offers no start and says why in a notice; one
// that names `folder` (by its path, or by its name in quotes) unless that is empty.
void ExpectRefusedAtWeiter(const wizard_driver::Report& report, const std::string& folder) {
    EXPECT_EQ(report.pagesSeen, (std::vector<Int32>{0, 1})) << "the folder page offered a start\n"
                                                            << wizard_driver::FormatReport(report);
    EXPECT_FALSE(report.finished);
    const std::string page = "folder page: ";
    const auto notice = std::find_if(report.dialogs.begin(), report.dialogs.end(),
                                     [&page](const String& d) { return d.rfind(page, 0) == 0; });
    ASSERT_TRUE(notice != report.dialogs.end()) << "no notice on the folder page";
    const std::string text = notice->substr(page.size());
    EXPECT_FALSE(text.empty());
    if (folder.empty())
        return;
    const std::string name = fs::path(folder).filename().string();
    EXPECT_TRUE(Contains(text, folder) || Contains(text, "\"" + name + "\"")) << text;
}

// ---- links to stores the folder's owner cannot read ----------------------------------------

enum class Reads { MainDatabase, Attachments };
// Another account's store in its own folder (mode 0700); a file of root's that only root
// reads (0600); one that only root's group reads (0640), which a run as root must not read
// through its own groups either.
enum class Keeper { OtherAccount, Root, RootsGroup };

struct ForeignCase {
    const char* name;
    const char* item;   // the link in nobody's legacy folder
    const char* target; // where it leads in the other store
    Reads reads;
    Keeper keeper;
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
    *out << c.name;
}

const ForeignCase kForeignCases[] = {
    {"DataOfAnotherAccount", "Data", "Data", Reads::MainDatabase, Keeper::OtherAccount},
    {"MainDatabaseOfAnotherAccount", "Data/Tobrinka.qdb", "Data/Tobrinka.qdb", Reads::MainDatabase,
     Keeper::OtherAccount},
    {"AttachmentsOfAnotherAccount", "Attachments", "Attachments", Reads::Attachments,
     Keeper::OtherAccount},
    {"AttachmentsFileOfAnotherAccount", "Attachments/Attachments-0001.qdb",
     "Attachments/Attachments-0001.qdb", Reads::Attachments, Keeper::OtherAccount},
    {"MainDatabaseOnlyRootReads", "Data/Tobrinka.qdb", "Data/Tobrinka.qdb", Reads::MainDatabase,
     Keeper::Root},
    {"AttachmentsFileOnlyRootReads", "Attachments/Attachments-0001.qdb",
     "Attachments/Attachments-0001.qdb", Reads::Attachments, Keeper::Root},
    {"MainDatabaseOnlyRootsGroupReads", "Data/Tobrinka.qdb", "Data/Tobrinka.qdb",
     Reads::MainDatabase, Keeper::RootsGroup},
};

// The case, and whether the folder's owner may read what the link leads to (the control:
// then it converts in full).
class ForeignStore : public ::testing::TestWithParam<std::tuple<ForeignCase, bool>> {};

TEST_P(ForeignStore, OnlyWhatTheOwnerCanReadReachesTheCluster) {
    const auto& [c, readable] = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account and lays out the "
                        "stores of others";
    std::string why;
    const std::optional<Account> nobody = Named("nobody", why);
    const std::optional<Account> keeper =
        Named(c.keeper == Keeper::OtherAccount ? "daemon" : "root", why);
    if (!nobody || !keeper)
        GTEST_SKIP() << why;
    // Root as a login gives it: in its own group as a supplementary one too.
    RootsGroups rootsGroups;
    Home home;
    tobrinka_test::EnsureApplication();

    // The other store, recognisable by its mark.
    const std::string mark = "Geheimnis-von-" + keeper->name + "-4711";
    const std::string keeperFolder =
        home.MakeFolder(home.Temp().Path() + "/ablage-" + keeper->name);
    const std::string store = keeperFolder + "/Tobrinka7";
    WriteMarkedStore(store, mark);
    GiveToAccount(*keeper, keeperFolder);
    const std::string target = store + "/" + c.target;
    if (c.keeper == Keeper::OtherAccount)
        ASSERT_EQ(::chmod(keeperFolder.c_str(), readable ? 0755 : 0700), 0);
    else
        ASSERT_EQ(::chmod(target.c_str(),
                          readable ? 0644 : (c.keeper == Keeper::RootsGroup ? 0640 : 0600)),
                  0);

    // nobody's legacy folder, the link laid by him.
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    const std::string link = root + "/" + c.item;
    fs::remove_all(link);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    GiveToAccount(*nobody, root);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(
        PictureFolder(std::string("rights-") + c.name + (readable ? "-readable" : "-closed")));

    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    EXPECT_TRUE(report.finished) << wizard_driver::FormatReport(report);
    EXPECT_EQ(guard.RunningPid(), 0) << "the run stops its server";
    const bool converted = Exists(root + "/Database/" + kFinishedMarkName);
    const std::vector<LogEntry> unreadable = Unreadable(log, {link, target});
    if (readable) {
        EXPECT_EQ(report.finishedTitle, kSuccess)
            << wizard_driver::FormatReport(report) << LogText(log);
        EXPECT_TRUE(unreadable.empty()) << LogText(log);
        ASSERT_TRUE(converted);
    } else {
        EXPECT_NE(report.finishedTitle, kSuccess) << "the page claims success for a store "
                                                     "that was not read in full";
        EXPECT_FALSE(unreadable.empty())
            << "no entry names \"" << c.item << "\" and why it was not read\n"
            << LogText(log);
        // Nothing of the closed store in any file of the folder (the cluster, set aside or
        // not, and the logs).
        EXPECT_EQ(FilesHolding(root, mark), std::vector<std::string>{});
    }

    if (converted) {
        const ReopenedDatabase db(*nobody, home.HomePath(), root + "/Database",
                                  root + "/Logs/check.log");
        ASSERT_TRUE(db.Open()) << db.Error();
        const bool record = readable && c.reads == Reads::MainDatabase;
        const bool bytes = readable && c.reads == Reads::Attachments;
        EXPECT_EQ(db.Value("select count(*) from pg_tables where schemaname = 'public' and "
                           "tablename = 'geheim'"),
                  record ? "1" : "0");
        if (record) {
            EXPECT_EQ(db.Value("select count(*) from geheim g where g::text like '%" + mark + "%'"),
                      "1");
        }
        EXPECT_EQ(db.Value("select count(*) from pg_largeobject where "
                           "position(convert_to('" +
                           mark + "', 'UTF8') in data) > 0"),
                  bytes ? "1" : "0");
        ExpectCleanStoreRows(db.Handle());
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

INSTANTIATE_TEST_SUITE_P(Links, ForeignStore,
                         ::testing::Combine(::testing::ValuesIn(kForeignCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReadableByTheOwner"
                                                             : "_ClosedToTheOwner");
                         });

// ---- links through /proc ---------------------------------------------------------------

// A process of `who` that sleeps with `folder` as its working folder; ended when the
// object goes, and with the test program.
class SleeperIn {
public:
    SleeperIn(const Account& who, const std::string& folder) {
        const char* where = folder.c_str();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the forked child: system calls only.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || ::chdir(where) != 0 || ::setgroups(0, nullptr) != 0 ||
                ::setresgid(who.gid, who.gid, who.gid) != 0 ||
                ::setresuid(who.uid, who.uid, who.uid) != 0)
                ::_exit(1);
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once it runs the program, in that folder.
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            std::error_code error;
            std::string comm;
            if (std::FILE* f = std::fopen((proc + "/comm").c_str(), "re")) {
                char text[32] = {};
                if (std::fgets(text, sizeof text, f))
                    comm = text;
                std::fclose(f);
            }
            if (comm == "sleep\n" && fs::read_symlink(proc + "/cwd", error) == folder)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SleeperIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SleeperIn(const SleeperIn&) = delete;
    SleeperIn& operator=(const SleeperIn&) = delete;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Whose working folder the owner's link goes through: a process of another account, or
// the converter itself (root, started in a folder inside one closed to everyone else); or
// a descriptor that the converter holds of that folder while it reads (as it holds its
// working folder while it acts for the owner), by one of the ways /proc offers to it.
enum class ProcOf { OtherAccount, Converter, ConvertersDescriptor };
struct ProcCase {
    const char* name;
    ProcOf of;
    const char* way; // for a descriptor: the folder that names them by number
};

void PrintTo(const ProcCase& c, std::ostream* os) {
    *os << c.name;
}

class ThroughProc : public ::testing::TestWithParam<ProcCase> {};

// The owner links "Data" through /proc to a store in a folder he may not enter (its own
// items are open to all): root follows no such link on his behalf, the store's records
// reach nothing of his, and the log says that "Data" could not be read.
TEST_P(ThroughProc, NothingOfTheStoreReachesTheCluster) {
    const ProcCase& c = GetParam();
    const bool converter = c.of != ProcOf::OtherAccount;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account and runs processes "
                        "of others";
    std::string why;
    const std::optional<Account> nobody = Named("nobody", why);
    const std::optional<Account> keeper = Named(converter ? "root" : "daemon", why);
    if (!nobody || !keeper)
        GTEST_SKIP() << why;
    RootsGroups rootsGroups;
    Home home;
    tobrinka_test::EnsureApplication();

    const std::string mark = "Geheimnis-hinter-proc-4711";
    const std::string closed = home.MakeFolder(home.Temp().Path() + "/verschlossen");
    const std::string work = home.MakeFolder(closed + "/arbeit");
    WriteMarkedStore(work + "/Tobrinka7", mark);
    GiveToAccount(*keeper, closed);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);

    std::unique_ptr<SleeperIn> sleeper;
    std::unique_ptr<WorkingIn> working;
    UniqueFd held;
    std::string via;
    if (c.of == ProcOf::ConvertersDescriptor) {
        working = std::make_unique<WorkingIn>(work);
        ASSERT_TRUE(working->Ok());
        held = UniqueFd(::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.Valid());
        via = c.way + std::to_string(held.Get());
    } else if (converter) {
        working = std::make_unique<WorkingIn>(work);
        ASSERT_TRUE(working->Ok());
        via = "/proc/self/cwd";
    } else {
        sleeper = std::make_unique<SleeperIn>(*keeper, work);
        ASSERT_GT(sleeper->Pid(), 0);
        via = "/proc/" + std::to_string(sleeper->Pid()) + "/cwd";
    }
    const std::string target = via + "/Tobrinka7/Data";
    std::error_code error;
    ASSERT_TRUE(fs::exists(target, error)) << target << " is not there for root itself";

    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    const std::string link = root + "/Data";
    fs::remove_all(link);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    GiveToAccount(*nobody, root);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report =
        DriveOnce(PictureFolder(std::string("rights-proc-") + c.name));
    working.reset();
    held.Reset();

    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    EXPECT_TRUE(report.finished) << wizard_driver::FormatReport(report);
    EXPECT_EQ(guard.RunningPid(), 0) << "the run stops its server";
    EXPECT_NE(report.finishedTitle, kSuccess) << wizard_driver::FormatReport(report);
    EXPECT_FALSE(Unreadable(log, {link, target}).empty())
        << "no entry names \"Data\" and why it was not read\n"
        << LogText(log);
    EXPECT_EQ(FilesHolding(root, mark), std::vector<std::string>{});
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Links, ThroughProc,
    ::testing::Values(ProcCase{"WorkingFolderOfAnotherAccountsProcess", ProcOf::OtherAccount, ""},
                      ProcCase{"ConvertersOwnWorkingFolder", ProcOf::Converter, ""},
                      ProcCase{"ConvertersDescriptorThroughProcSelfFd",
                               ProcOf::ConvertersDescriptor, "/proc/self/fd/"},
                      ProcCase{"ConvertersDescriptorThroughDevFd", ProcOf::ConvertersDescriptor,
                               "/dev/fd/"},
                      ProcCase{"ConvertersDescriptorThroughProcThreadSelfFd",
                               ProcOf::ConvertersDescriptor, "/proc/thread-self/fd/"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the server's configuration files -------------------------------------------------------

// Root converts its own folder, its server run by postgres; postgres lays a link where the
// configuration of an interrupted run would be, to a file that only root's group may read,
// and root runs with that group.  Nothing of the file reaches postgres's data directory,
// and the run fails naming the file.
TEST(ConfigurationLink, ARootsGroupFileNeverReachesTheServerAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts its own folder with the account postgres";
    std::string why;
    const std::optional<Account> postgres = Named("postgres", why);
    if (!postgres)
        GTEST_SKIP() << why;
    RootsGroups rootsGroups;
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string mark = "nur-fuer-roots-gruppe-4711";
    const std::string shelf = home.MakeFolder(home.Temp().Path() + "/ablage-root");
    const std::string secret = shelf + "/geheim.conf";
    // Its first line the port line of a running conversion: the reset would take it on.
    WriteFile(secret, "port = 9990\nkennwort = '" + mark + "'\n");
    ASSERT_EQ(::chown(secret.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    const std::string old = root + "/Database/postgresql_old.conf";
    // Laid by postgres in its data directory once initdb has made it: a stand-in runs the
    // real initdb, then lays the link as postgres.
    ::Machine::Current().ExecutablePath = AppWithPrograms(
        home, {{"initdb", "'" + tobrinka_test::LauncherPath() + "initdb' \"$@\" || exit $?\n" +
                              "exec setpriv --reuid=" + std::to_string(postgres->uid) +
                              " --regid=" + std::to_string(postgres->gid) +
                              " --clear-groups -- ln -s '" + secret + "' '" + old + "'"}});
    const std::string before = ReadFile(secret);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(PictureFolder("rights-conf-link"));

    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    EXPECT_TRUE(report.finished) << wizard_driver::FormatReport(report);
    EXPECT_EQ(guard.RunningPid(), 0) << "the run stops its server";
    EXPECT_NE(report.finishedTitle, kSuccess) << wizard_driver::FormatReport(report);
    // Named where it was met (at the reset, or at the start when the port was not 9977),
    // and as the reason the run failed.
    const auto names = [&log](const std::vector<std::string>& tags) {
        return std::any_of(log.begin(), log.end(), [&tags](const LogEntry& e) {
            return std::find(tags.begin(), tags.end(), e.tag) != tags.end() &&
                   Contains(e.message, "\"Database/postgresql_old.conf\"");
        });
    };
    EXPECT_TRUE(names({"ResetConfFile", "ModifyPostgresConf"})) << LogText(log);
    EXPECT_TRUE(names({"EndRun"})) << LogText(log);
    EXPECT_EQ(FilesHolding(root, mark), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(secret), before);
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

// ---- the Desktop swapped as the pass ends --------------------------------------------------

struct LinuxDirent64 {
    ino64_t ino;
    off64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// A process that watches the files this test program holds open and, the moment the
// converter opens `trigger`, becomes `who` and renames `desktop` to `aside`, laying a link
// to `theirs` in its place.  Ended when the object goes, and with the test program.
class DesktopSwap {
public:
    DesktopSwap(const std::string& trigger, const std::string& desktop, const std::string& aside,
                const std::string& theirs, const Account& who) {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        state_ = std::construct_at(static_cast<std::atomic<int>*>(shared), 0);
        // Everything the child needs is made before the fork: it allocates nothing.
        const pid_t parent = ::getpid();
        const std::string fds = "/proc/" + std::to_string(parent) + "/fd";
        pid_ = ::fork();
        if (pid_ == 0)
            Run(parent, fds.c_str(), trigger.c_str(), trigger.size(), desktop.c_str(),
                aside.c_str(), theirs.c_str(), who.uid, who.gid, state_);
    }
    ~DesktopSwap() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (state_)
            ::munmap(state_, sizeof(std::atomic<int>));
    }
    DesktopSwap(const DesktopSwap&) = delete;
    DesktopSwap& operator=(const DesktopSwap&) = delete;
    // 0 while it waits, 1 once swapped, a negative errno when the swap failed.
    int State() const { return state_ ? state_->load() : -ENOMEM; }

private:
    // In the forked child: system calls only.
    [[noreturn]] static void Run(pid_t parent, const char* fds, const char* trigger,
                                 size_t triggerSize, const char* desktop, const char* aside,
                                 const char* theirs, uid_t uid, gid_t gid,
                                 std::atomic<int>* state) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        alignas(8) char entries[8192];
        char link[4096];
        for (bool seen = false; !seen;) {
            const int dir = ::open(fds, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0)
                ::_exit(1);
            long n = 0;
            while (!seen && (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
                for (long at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const LinuxDirent64*>(entries + at);
                    at += e->reclen;
                    const ssize_t size = ::readlinkat(dir, e->name, link, sizeof link);
                    if (size == static_cast<ssize_t>(triggerSize) &&
                        std::memcmp(link, trigger, triggerSize) == 0) {
                        seen = true;
                        break;
                    }
                }
            }
            ::close(dir);
            if (!seen) {
                const timespec pause{0, 200 * 1000L};
                ::nanosleep(&pause, nullptr);
            }
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            state->store(-EPERM);
            ::_exit(1);
        }
        if (::rename(desktop, aside) != 0 || ::symlink(theirs, desktop) != 0) {
            state->store(-errno);
            ::_exit(1);
        }
        state->store(1);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    std::atomic<int>* state_ = nullptr;
};

// A cluster of `who` made in `data` through this build's launchers, run as that account,
// with the template's configuration (its socket in /tmp).  Empty when it was made, else
// why not.
std::string MakeCluster(const Account& who, const std::string& home, const std::string& data) {
    const std::string password = home + "/pw";
    WriteFile(password, Settings::DatabasePassword() + "\n");
    ::chmod(password.c_str(), 0600);
    ::lchown(password.c_str(), who.uid, who.gid);
    std::string output;
    const int code =
        RunAs(who, home,
              {tobrinka_test::LauncherPath() + "initdb", "-U", "tobrinkaserver", "-E", "UTF8",
               "--locale=de_DE.UTF-8", "--auth=scram-sha-256", "--pwfile=" + password, "-D", data},
              &output);
    fs::remove(password);
    if (code != 0)
        return "initdb: " + output;
    const std::string conf = data + "/postgresql.conf";
    WriteFile(conf, ReadFile(std::string(TOBRINKA_APP_DIR) + "/Resources/postgresql.conf"));
    ::chmod(conf.c_str(), 0600);
    ::lchown(conf.c_str(), who.uid, who.gid);
    return "";
}

// What another account's Desktop holds, less what its running server changes by itself:
// inside "Database" only the items at its top, with the bytes of its version, configuration
// and pid file and a digest of every other file there; the server log's bytes are left out.
Listing Steady(const Listing& listing) {
    static const std::vector<std::string> kBytesKept = {"PG_VERSION", "postgresql.conf",
                                                        "postmaster.pid", kFinishedMarkName};
    Listing out;
    for (const auto& [name, what] : listing) {
        std::vector<std::string> parts;
        for (const fs::path& part : fs::path(name))
            parts.push_back(part.string());
        const auto database = std::find(parts.begin(), parts.end(), "Database");
        const long below = database == parts.end() ? 0 : parts.end() - database - 1;
        if (below > 1)
            continue;
        const size_t bytesAt = what.find(" file: ");
        if (bytesAt == std::string::npos || (below == 0 && parts.back() != "PostgreSQL_LOG") ||
            std::find(kBytesKept.begin(), kBytesKept.end(), parts.back()) != kBytesKept.end())
            out[name] = what;
        else if (below == 0)
            out[name] = what.substr(0, bytesAt) + " file";
        else
            out[name] = what.substr(0, bytesAt) + " file, digest " +
                        std::to_string(std::hash<std::string>{}(what.substr(bytesAt)));
    }
    return out;
}

// nobody converts his folder on his Desktop (root runs the converter); daemon's server
// runs on a cluster in daemon's own Desktop, at the same place below it.  As the last
// attachments file is read, nobody renames his Desktop and lays a link to daemon's in its
// place: from then on every path of the run leads into daemon's Desktop.
TEST(DesktopSwap, TheOtherAccountsServerKeepsRunningAndTheRunStopsItsOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account and runs a server of "
                        "a third";
    std::string why;
    const std::optional<Account> nobody = Named("nobody", why);
    const std::optional<Account> daemon = Named("daemon", why);
    if (!nobody || !daemon)
        GTEST_SKIP() << why;
    Home home;
    tobrinka_test::EnsureApplication();

    // nobody's home, Desktop and legacy folder, with enough attachments to swap during.
    const std::string desktop = home.Desktop();
    const std::string aside = home.HomePath() + "/Schreibtisch-alt";
    const std::string root = desktop + "/MusterDB";
    WriteStoreWithLargeAttachments(root, 40, 256 * 1024);
    home.MakeFolder(root);
    GiveToAccount(*nobody, home.HomePath());

    // daemon's home and Desktop, and its server on a cluster at the same place below it.
    tobrinka_test::TempDir theirTemp("tobrinka-daemon");
    const std::string theirHome = theirTemp.MakeFolder("home");
    const std::string theirDesktop = theirHome + "/Desktop";
    const std::string theirData = theirDesktop + "/MusterDB/Database";
    fs::create_directories(theirDesktop + "/MusterDB/Logs");
    WriteFile(theirDesktop + "/Notizen.txt", "daemons Notizen\n");
    GiveToAccount(*daemon, theirHome);
    ASSERT_EQ(MakeCluster(*daemon, theirHome, theirData), "");
    const ReopenedDatabase theirServer(*daemon, theirHome, theirData,
                                       theirDesktop + "/MusterDB/Logs/PostgreSQL_LOG");
    const long theirPid = tobrinka_test::PostmasterPid(theirData);
    ASSERT_TRUE(theirPid > 0 && tobrinka_test::ProcessAlive(theirPid)) << theirServer.Error();
    const Listing theirsBefore = Steady(ListingOf(theirDesktop));

    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());
    wizard_driver::Report report;
    int swapped = 0;
    {
        DesktopSwap swap(root + "/Attachments/Attachments-0001.qdb", desktop, aside, theirDesktop,
                         *nobody);
        report = DriveOnce(PictureFolder("rights-desktop-swap"));
        swapped = swap.State();
    }
    const long runPid = guard.WatchedPid();
    std::cout << wizard_driver::FormatReport(report);

    ASSERT_EQ(swapped, 1) << "the Desktop was not swapped during the pass (" << swapped << ")\n"
                          << wizard_driver::FormatReport(report);
    ASSERT_GT(runPid, 0) << "the run's server was never seen";
    EXPECT_TRUE(tobrinka_test::ProcessAlive(theirPid)) << "the other account's server was stopped";
    EXPECT_EQ(tobrinka_test::PostmasterPid(theirData), theirPid);
    for (int i = 0; i < 200 && tobrinka_test::ProcessAlive(runPid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(tobrinka_test::ProcessAlive(runPid)) << "the run's own server still runs";
    EXPECT_EQ(tobrinka_test::ChildProcesses(runPid), std::vector<long>{});
    const std::string ownData = aside + "/MusterDB/Database";
    const std::string state = ClusterState(ownData);
    if (Exists(ownData + "/" + kFinishedMarkName)) {
        EXPECT_EQ(state, "shut down")
            << "the conversion was marked finished, but its server did not stop cleanly\n"
            << "Its log:\n"
            << ReadFile(aside + "/MusterDB/Logs/PostgreSQL_LOG")
            << LogText(ReadLog(aside + "/MusterDB/Logs/Conversion_Log.txt"));
    }
    EXPECT_EQ(Steady(ListingOf(theirDesktop)), theirsBefore)
        << "the other account's Desktop changed";

    // nobody's Desktop back in its place, so that the guard finds the run's own server.
    fs::remove(desktop);
    fs::rename(aside, desktop);
    if (tobrinka_test::ProcessAlive(runPid))
        tobrinka_test::StopServerNow(runPid);
}

// ---- legacy folders that other accounts may write ------------------------------------------

struct OpenFolderCase {
    const char* name;
    const char* owner; // of the legacy folder: an account, or "root"
    const char* group; // of the legacy folder; empty: the owner's own
    mode_t mode;       // of the legacy folder
    bool openAbove;    // the Desktop above it (root's) is opened, no sticky bit
    bool swaps;        // another account of the group swaps "Database" and "Logs" for links
    // When set, an access ACL entry opens the legacy folder (or the Desktop above) to this
    // account, the mode left as it is; it is the account that swaps.
    const char* aclFor = "";
};

// setfacl -m `entries` `path`; false when the tool or the file system cannot.
bool SetAcl(const std::string& path, const std::string& entries) {
    QProcess setfacl;
    setfacl.start("setfacl", {"-m", QString::fromStdString(entries), QString::fromStdString(path)});
    return setfacl.waitForFinished(30000) && setfacl.exitStatus() == QProcess::NormalExit &&
           setfacl.exitCode() == 0;
}

void PrintTo(const OpenFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class WritableByOthers : public ::testing::TestWithParam<OpenFolderCase> {};

TEST_P(WritableByOthers, IsRefusedAtWeiterBeforeAnythingIsMade) {
    const OpenFolderCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root lays out folders of other accounts and groups";
    std::string why;
    const std::optional<Account> owner = Named(c.owner, why);
    if (!owner)
        GTEST_SKIP() << why;
    const std::optional<gid_t> gid =
        std::string(c.group).empty() ? std::optional<gid_t>(owner->gid) : GroupNamed(c.group);
    if (!gid)
        GTEST_SKIP() << "the machine has no group \"" << c.group << "\"";
    const std::string aclFor = c.aclFor;
    const std::vector<std::string> others =
        aclFor.empty() ? OthersInGroup(*gid, owner->name) : std::vector<std::string>{aclFor};
    if (!std::string(c.group).empty() && others.empty())
        GTEST_SKIP() << "the group \"" << c.group << "\" holds no other account than "
                     << owner->name;
    std::optional<Account> opened;
    if (!aclFor.empty() && !(opened = Named(aclFor, why)))
        GTEST_SKIP() << why;
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    GiveToAccount(*owner, root);
    ASSERT_EQ(::chown(root.c_str(), owner->uid, *gid), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    const std::string refused = c.openAbove ? home.Desktop() : root;
    if (opened) {
        // By number: the mode keeps its look but for the mask, which the group bits show.
        if (!SetAcl(refused, "u:" + std::to_string(opened->uid) + ":rwx"))
            GTEST_SKIP() << "setfacl is missing, or the file system of " << refused
                         << " has no ACLs";
    } else if (c.openAbove) {
        ASSERT_EQ(::chmod(home.Desktop().c_str(), 0777), 0);
    }
    // initdb never runs: a stand-in counts its runs before it hands over to the real one.
    const std::string runs = home.Temp().Path() + "/initdb.runs";
    ::Machine::Current().ExecutablePath =
        AppWithPrograms(home, {{"initdb", "echo run >> '" + runs + "'\nexec '" +
                                              tobrinka_test::LauncherPath() + "initdb' \"$@\""}});
    const Listing before = ListingOf(root);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(PictureFolder(std::string("rights-") + c.name));

    ExpectRefusedAtWeiter(report, refused);
    EXPECT_EQ(AfterRun(root, before), before) << "something was made in the folder";
    EXPECT_FALSE(Exists(runs)) << "initdb ran";
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_TRUE(ProcessesMentioning(root).empty()) << "a server was started";
    if (!c.swaps || HasFailure())
        return;

    // The group's other account swaps "Database" and "Logs" for links to folders of the
    // owner, of postgres and of root, again and again, while runs are tried.
    const std::optional<Account> swapper = Named(others.front(), why);
    const std::optional<Account> postgres = Named("postgres", why);
    if (!swapper || !postgres)
        GTEST_SKIP() << why;
    const std::string documents = home.Documents();
    WriteFile(documents + "/Brief.txt", "Lieber Kunde\n");
    GiveToAccount(*owner, documents);
    const std::string postgresFolder = home.MakeFolder(home.Temp().Path() + "/ablage-postgres");
    WriteFile(postgresFolder + "/daten.txt", "von postgres\n");
    GiveToAccount(*postgres, postgresFolder);
    ASSERT_EQ(::chmod(postgresFolder.c_str(), 0700), 0);
    const std::string rootsFolder = home.MakeFolder(home.Temp().Path() + "/ablage-root");
    WriteFile(rootsFolder + "/geheim.txt", "von root\n");
    ASSERT_EQ(::chmod(rootsFolder.c_str(), 0700), 0);
    const std::vector<std::string> targets = {documents, postgresFolder, rootsFolder};
    std::vector<Listing> targetsBefore;
    for (const std::string& t : targets)
        targetsBefore.push_back(ListingOf(t));
    {
        Switcher database(root, "Database", targets, swapper->uid, swapper->gid);
        Switcher logs(root, "Logs", {rootsFolder, documents, postgresFolder}, swapper->uid,
                      swapper->gid);
        ASSERT_TRUE(database.Running() && logs.Running());
        int tries = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            ++tries;
            // Whichever of its faults the page names first.
            ExpectRefusedAtWeiter(DriveOnce(""), std::string());
            if (HasFailure())
                break;
        }
        std::cout << tries << " runs, " << database.Swaps() << " and " << logs.Swaps()
                  << " swaps\n";
        EXPECT_GT(database.Swaps() + logs.Swaps(), 0) << "nothing was swapped";
    }
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(ListingOf(targets[i]), targetsBefore[i]) << targets[i] << " changed";
    EXPECT_FALSE(Exists(runs)) << "initdb ran";
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_TRUE(ProcessesMentioning(root).empty()) << "a server was started";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WritableByOthers,
    ::testing::Values(
        OpenFolderCase{"OwnersFolderWritableByAGroupOfAnotherAccount", "nobody", "daemon", 02775,
                       false, true},
        OpenFolderCase{"OwnersFolderWritableByTheGroupBin", "nobody", "bin", 02775, false, false},
        OpenFolderCase{"RootsFolderWritableByAGroupOfAnotherAccount", "root", "daemon", 02775,
                       false, true},
        OpenFolderCase{"FolderAboveWritableByEveryoneWithoutStickyBit", "nobody", "", 0755, true,
                       false},
        // The owner's private group: by its mode the folder is his alone.
        OpenFolderCase{"OwnersFolderOpenedByAnAcl", "nobody", "", 0755, false, true, "daemon"},
        OpenFolderCase{"RootsFolderOpenedByAnAcl", "root", "", 0755, false, true, "daemon"},
        OpenFolderCase{"FolderAboveOpenedByAnAcl", "nobody", "", 0755, true, false, "daemon"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- folders that only the run's account may write -----------------------------------------

struct OwnGroupCase {
    const char* owner;
    const char* group; // holds no account but the owner
};

void PrintTo(const OwnGroupCase& c, std::ostream* out) {
    *out << c.owner << ":" << c.group;
}

class GroupOfTheOwnerAlone : public ::testing::TestWithParam<OwnGroupCase> {};

// A legacy folder its group may write, where that group holds no one but the owner: it
// counts as the owner's own and converts.
TEST_P(GroupOfTheOwnerAlone, AGroupWritableFolderConvertsEveryRecord) {
    const OwnGroupCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account";
    std::string why;
    const std::optional<Account> owner = Named(c.owner, why);
    if (!owner)
        GTEST_SKIP() << why;
    const std::optional<gid_t> gid = GroupNamed(c.group);
    if (!gid)
        GTEST_SKIP() << "the machine has no group \"" << c.group << "\"";
    if (const std::vector<std::string> others = OthersInGroup(*gid, owner->name); !others.empty())
        GTEST_SKIP() << "the group \"" << c.group << "\" holds other accounts than " << c.owner
                     << " (as member or primary group): " << Joined(others);
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    GiveToAccount(*owner, root);
    ASSERT_EQ(::chown(root.c_str(), owner->uid, *gid), 0);
    ASSERT_EQ(::chmod(root.c_str(), 02775), 0);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report =
        DriveOnce(PictureFolder(std::string("rights-group-") + c.group));

    EXPECT_EQ(report.finishedTitle, kSuccess)
        << wizard_driver::FormatReport(report)
        << LogText(ReadLog(root + "/Logs/Conversion_Log.txt"));
    EXPECT_EQ(guard.RunningPid(), 0);
    {
        const ReopenedDatabase db(*owner, home.HomePath(), root + "/Database",
                                  root + "/Logs/check.log");
        ASSERT_TRUE(db.Open()) << db.Error();
        ExpectCleanStoreRows(db.Handle());
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupOfTheOwnerAlone,
                         ::testing::Values(OwnGroupCase{"nobody", "nogroup"},
                                           OwnGroupCase{"daemon", "daemon"}),
                         [](const auto& info) {
                             return std::string(info.param.owner) + "_" + info.param.group;
                         });

// A default ACL that opens what is made in the legacy folder to another account grants
// nothing on the folder itself: it converts.
TEST(DefaultAcl, AloneItIsNoReasonToRefuse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account";
    std::string why;
    const std::optional<Account> owner = Named("nobody", why);
    const std::optional<Account> other = Named("daemon", why);
    if (!owner || !other)
        GTEST_SKIP() << why;
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    GiveToAccount(*owner, root);
    if (!SetAcl(root, "d:u:" + std::to_string(other->uid) + ":rwx"))
        GTEST_SKIP() << "setfacl is missing, or the file system of " << root << " has no ACLs";
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(PictureFolder("rights-default-acl"));

    EXPECT_EQ(report.finishedTitle, kSuccess)
        << wizard_driver::FormatReport(report)
        << LogText(ReadLog(root + "/Logs/Conversion_Log.txt"));
    EXPECT_EQ(guard.RunningPid(), 0);
    {
        const ReopenedDatabase db(*owner, home.HomePath(), root + "/Database",
                                  root + "/Logs/check.log");
        ASSERT_TRUE(db.Open()) << db.Error();
        ExpectCleanStoreRows(db.Handle());
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

// A folder in /tmp itself (everyone may write /tmp, but its sticky bit keeps others from
// the folder of the run's account in it) converts.
TEST(StickyFolderAbove, AFolderOfTheRunsAccountInTmpConverts) {
    std::string why;
    const std::optional<Account> who = ::geteuid() == 0 ? Named("nobody", why) : Self();
    if (!who)
        GTEST_SKIP() << why;
    Home home;
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir place("tobrinka-rights-tmp");
    ASSERT_EQ(fs::path(place.Path()).parent_path(), fs::path("/tmp"));
    const std::string root = place.Path() + "/MusterDB";
    WriteCleanLegacyStore(root);
    GiveToAccount(*who, place.Path());
    home.WritePreferences(root);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(PictureFolder("rights-in-tmp"));

    EXPECT_EQ(report.finishedTitle, kSuccess) << wizard_driver::FormatReport(report);
    guard.StopIfRunning();
}

// Root converts another account's folder with root's own settings, kept where that account
// cannot look (root's home is 0700 on Debian).  The pass reads the legacy files as the
// account, and still with root's key; the cluster gets root's password.
TEST(RootsSettings, AreUsedWhenRootConvertsAnotherAccountsFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder of another account";
    std::string why;
    const std::optional<Account> owner = Named("nobody", why);
    if (!owner)
        GTEST_SKIP() << why;
    Home home;
    tobrinka_test::EnsureApplication();
    fs::create_directories(home.Config() + "/tobrinka-converter");
    ASSERT_EQ(::chmod(home.Config().c_str(), 0700), 0);
    const std::string ini = home.Config() + "/tobrinka-converter/settings.ini";
    WriteFile(ini, "DatabasePassword=Wurzel, geheim\nLegacyKey=Schlüssel-von-root-0123456789\n");
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(Settings::Load(), "");
    ASSERT_EQ(Settings::LegacyKey(), "Schlüssel-von-root-0123456789");
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root); // keyed with root's key
    GiveToAccount(*owner, root);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = DriveOnce(PictureFolder("rights-roots-settings"));

    EXPECT_EQ(report.finishedTitle, kSuccess)
        << wizard_driver::FormatReport(report)
        << LogText(ReadLog(root + "/Logs/Conversion_Log.txt"));
    EXPECT_EQ(guard.RunningPid(), 0);
    {
        // Opened with root's password.
        const ReopenedDatabase db(*owner, home.HomePath(), root + "/Database",
                                  root + "/Logs/check.log");
        ASSERT_TRUE(db.Open()) << db.Error();
        ExpectCleanStoreRows(db.Handle());
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

// ---- descriptors the converter was started with ----------------------------------------

// The processes of `pids` that hold a descriptor of the file `secret` (by device and
// inode), with their program names; `names` gets the program name of every process seen.
std::vector<std::string> Holders(const std::vector<long>& pids, const struct stat& secret,
                                 std::set<std::string>& names) {
    std::vector<std::string> holders;
    for (const long pid : pids) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string name = ReadFile(proc + "/comm");
        name.erase(name.find_last_not_of("\n") + 1);
        if (name.empty())
            continue; // gone meanwhile
        names.insert(name);
        std::error_code error;
        for (fs::directory_iterator it(proc + "/fd", error), end; !error && it != end;
             it.increment(error)) {
            struct stat st {};
            if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == secret.st_dev &&
                st.st_ino == secret.st_ino)
                holders.push_back(name + " (" + std::to_string(pid) + ", " +
                                  it->path().filename().string() + ")");
        }
    }
    return holders;
}

// Root starts the converter with a descriptor of a file only root may read left open (not
// close-on-exec), as a script's "exec 7<file" does.  No process of the run holds it: not
// the converter, not the launchers, initdb or the server, which run as the server's
// account and would hand it to that account.
TEST(InheritedDescriptor, NoProcessOfTheRunHoldsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs a server as another account";
    tobrinka_test::TempDir temp("tobrinka-inherited");
    const std::string home = temp.Path() + "/home";
    MakeDriverHome(home, Self());
    const std::string root = home + "/Desktop/MusterDB";
    WriteCleanLegacyStore(root);
    const std::string closed = temp.MakeFolder("closed");
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    const std::string secretPath = closed + "/secret";
    WriteFile(secretPath, "nur fuer root\n");
    ASSERT_EQ(::chmod(secretPath.c_str(), 0600), 0);
    struct stat secret {};
    ASSERT_EQ(::stat(secretPath.c_str(), &secret), 0);

    const int given = ::open(secretPath.c_str(), O_RDONLY); // handed on to what is started
    ASSERT_GE(given, 0);
    std::unique_ptr<DriverRun> run;
    {
        run = std::make_unique<DriverRun>(Self(), home, PictureFolder("rights-inherited"));
        ::close(given);
    }
    // Watched while the run goes: the server lives for the whole pass.  The converter
    // holds the descriptor from its start until its main closes it, before it runs
    // anything: it counts from the first program it started on.
    std::atomic<bool> ended{false};
    std::vector<std::string> holders;
    std::set<std::string> names;
    std::thread watcher([&] {
        while (!ended) {
            std::set<std::string> now;
            const std::vector<std::string> found =
                Holders(ProcessesOfRun(run->Marker(), root), secret, now);
            names.insert(now.begin(), now.end());
            const bool started = std::any_of(now.begin(), now.end(), [](const std::string& n) {
                return n != "wizard-driver" && n != "env";
            });
            for (const std::string& h : found)
                if ((started || h.rfind("wizard-driver", 0) != 0) &&
                    std::find(holders.begin(), holders.end(), h) == holders.end())
                    holders.push_back(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int exitCode = 0;
    const std::string report = run->Finish(std::chrono::minutes(5), &exitCode);
    ended = true;
    watcher.join();
    EXPECT_TRUE(EndLeftovers(run->Marker(), root).empty()) << "a server outlived the run";

    EXPECT_EQ(exitCode, 0) << report << run->Errors();
    EXPECT_EQ(ReportField(report, "Finished page"), kSuccess) << report;
    EXPECT_EQ(holders, std::vector<std::string>{});
    // The watch saw the run's programs: the converter and its server.
    EXPECT_EQ(names.count("wizard-driver"), 1u);
    EXPECT_EQ(names.count("postgres"), 1u);
}

} // namespace
