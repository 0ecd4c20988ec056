// Root converts as the README tells it to: the application installed in its own home, a
// folder only root may enter (as /root is, mode 0700), no settings.ini, the program started
// from that home.  The program's own files (templates, launchers) are read and run with
// root's rights; the legacy store is read as its owner by the folder the run holds, however
// root reached it (its XDG desktop, a link in its own folder, a relative HOME); a legacy
// folder that the server account cannot reach is refused at "Weiter" with the folder named,
// before anything is made.  A file of the program's own that cannot be used is named in
// German when the conversion is started, and nothing is made.

#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kSuccess = "Konvertierung erfolgreich abgeschlossen";
constexpr std::chrono::seconds kRunLimit{240};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The converter started without a settings.ini and without the variables uses the built-in
// secrets: this test program takes them too (to write the store and to open the converted
// database) for as long as the object lives.
class BuiltInSecrets {
public:
    explicit BuiltInSecrets(const std::string& emptyConfig)
        : root_(Machine::Current().PreferencesRoot) {
        for (const char* name : {"TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        Machine::Current().PreferencesRoot = emptyConfig;
    }
    ~BuiltInSecrets() {
        Machine::Current().PreferencesRoot = root_;
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
    }
    BuiltInSecrets(const BuiltInSecrets&) = delete;
    BuiltInSecrets& operator=(const BuiltInSecrets&) = delete;

private:
    String root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The application folder installed at `app` (its program file a stand-in: the driver runs
// the window itself and takes the program file only to find Resources and Plugins).  Gives
// the program file's path.
std::string InstallApplication(const std::string& app) {
    const fs::path built =
        fs::path(tobrinka_test::BuildExecutablePath()).parent_path().parent_path();
    fs::create_directories(app + "/bin");
    for (const char* folder : {"Resources", "Plugins"})
        fs::copy(built / folder, app + "/" + folder, fs::copy_options::recursive);
    WriteFile(app + "/bin/TobrinkaConverter", "");
    ::chmod((app + "/bin/TobrinkaConverter").c_str(), 0755);
    return app + "/bin/TobrinkaConverter";
}

void Own(const std::string& folder, const Account& who) {
    ::lchown(folder.c_str(), who.uid, who.gid);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), who.uid, who.gid);
}

// ---- root's own home, closed to everyone else ----------------------------------------------

// How root reaches the legacy folder: as its XDG desktop folder (user-dirs.dirs), through a
// link "MusterDB" in its own Desktop, or that link with a HOME relative to the folder the
// program was started in.
enum class Reach { XdgDesktop, LinkInDesktop, RelativeHome };

struct RootCase {
    const char* name;
    Reach reach;
    bool rootsFolder; // the legacy folder belongs to root (its server runs as "postgres")
};

void PrintTo(const RootCase& c, std::ostream* out) {
    *out << c.name;
}

// A temporary place with root's home "closed" (0700) holding the installed application,
// and "ablage" beside it, open to all, where the legacy folder of `owner` lies.
struct RootsPlace {
    tobrinka_test::TempDir temp{"tobrinka-root-home"};
    std::string home = temp.Path() + "/closed";
    std::string app = home + "/tobrinka-converter";
    std::string program;
    std::string emptyConfig = temp.Path() + "/config-of-the-test";
    std::string place = temp.Path() + "/ablage";

    RootsPlace() {
        fs::create_directories(home + "/Desktop");
        fs::create_directories(emptyConfig);
        fs::create_directories(place);
        ::chmod(place.c_str(), 0755);
        program = InstallApplication(app);
        ::chmod(home.c_str(), 0700);
    }
};

class RootsHome : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootsHome, ConvertsEveryRecordOfTheFolderItReaches) {
    const RootCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts another account's folder and has a home that no "
                        "other account may enter";
    const std::optional<Account> nobody = OtherAccount("nobody");
    if (!nobody)
        GTEST_SKIP() << "the machine has no account \"nobody\"";
    tobrinka_test::EnsureApplication();
    RootsPlace r;
    BuiltInSecrets secrets(r.emptyConfig);
    const std::string root = r.place + "/MusterDB";
    WriteCleanLegacyStore(root);
    if (!c.rootsFolder)
        Own(r.place, *nobody);
    if (c.reach == Reach::XdgDesktop) {
        fs::create_directories(r.home + "/.config");
        WriteFile(r.home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + r.place + "\"\n");
    } else {
        ASSERT_EQ(::symlink(root.c_str(), (r.home + "/Desktop/MusterDB").c_str()), 0);
    }

    // Started from its home; with a relative HOME from the folder above /tmp's, so that the
    // HOME names root's home only from there.
    const bool relative = c.reach == Reach::RelativeHome;
    const std::string home = relative ? fs::relative(r.home, "/tmp").string() : r.home;
    std::optional<DriverRun> run;
    {
        WorkingIn working(relative ? "/tmp" : r.home);
        ASSERT_TRUE(working.Ok());
        run.emplace(Self(), home, r.temp.Path() + "/pictures", static_cast<int>(kRunLimit.count()),
                    std::vector<std::string>{"--app", r.program});
    }
    int exitCode = 0;
    const std::string report = run->Finish(kRunLimit + std::chrono::seconds(60), &exitCode);
    const std::string log = ReadFile(root + "/Logs/Conversion_Log.txt");

    EXPECT_EQ(ReportField(report, "Finished page"), kSuccess)
        << report << run->Errors() << "The log:\n"
        << log << "The server's log:\n"
        << ReadFile(root + "/Logs/PostgreSQL_LOG");
    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_TRUE(Exists(root + "/Database/" + kFinishedMarkName)) << report;
    if (Exists(root + "/Database/" + kFinishedMarkName)) {
        const ReopenedDatabase db(Self(), r.temp.Path(), root + "/Database",
                                  root + "/Logs/check.log");
        ASSERT_TRUE(db.Open()) << db.Error();
        ExpectCleanStoreRows(db.Handle());
    }
    EXPECT_TRUE(EndLeftovers(run->Marker(), root).empty()) << "the run left processes";
}

INSTANTIATE_TEST_SUITE_P(
    Reached, RootsHome,
    ::testing::Values(
        RootCase{"OtherAccountsFolderAsRootsXdgDesktop", Reach::XdgDesktop, false},
        RootCase{"OtherAccountsFolderThroughALinkInRootsDesktop", Reach::LinkInDesktop, false},
        RootCase{"OtherAccountsFolderWithARelativeHome", Reach::RelativeHome, false},
        RootCase{"RootsFolderThroughALinkInRootsDesktop", Reach::LinkInDesktop, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a legacy folder the server account cannot reach ---------------------------------------

struct ClosedCase {
    const char* name;
    bool rootsFolder; // in root's closed home itself; else another account's behind a
                      // folder that only root may enter, reached through a link
};

void PrintTo(const ClosedCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedToTheServer : public ::testing::TestWithParam<ClosedCase> {};

// The folder page names the folder that the server account may not enter, in German, and
// nothing is made in the legacy folder (not even the lock file).
TEST_P(ClosedToTheServer, IsRefusedAtWeiterNamingTheFolder) {
    const ClosedCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs the server as another account";
    const std::optional<Account> nobody = OtherAccount("nobody");
    if (!nobody)
        GTEST_SKIP() << "the machine has no account \"nobody\"";
    tobrinka_test::EnsureApplication();
    RootsPlace r;
    BuiltInSecrets secrets(r.emptyConfig);
    std::string root;
    std::string blocked;
    if (c.rootsFolder) {
        root = r.home + "/Desktop/MusterDB";
        blocked = r.home;
        WriteCleanLegacyStore(root);
    } else {
        blocked = r.place + "/nur-root";
        root = blocked + "/MusterDB";
        WriteCleanLegacyStore(root);
        Own(root, *nobody);
        ASSERT_EQ(::chmod(blocked.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(root.c_str(), (r.home + "/Desktop/MusterDB").c_str()), 0);
    }
    const std::vector<std::string> before = Snapshot(root);

    std::optional<DriverRun> run;
    {
        WorkingIn working(r.home);
        ASSERT_TRUE(working.Ok());
        run.emplace(Self(), r.home, r.temp.Path() + "/pictures", 60,
                    std::vector<std::string>{"--app", r.program});
    }
    int exitCode = 0;
    const std::string report = run->Finish(std::chrono::seconds(120), &exitCode);

    EXPECT_EQ(ReportField(report, "Pages seen"), "0 (welcome) 1 (folder)") << report;
    const std::string answered = ReportField(report, "Answered");
    EXPECT_TRUE(Contains(answered, "folder page: ")) << report;
    const std::string name = fs::path(blocked).filename().string();
    EXPECT_TRUE(Contains(answered, "\"" + blocked + "\"") || Contains(answered, "\"" + name + "\""))
        << report;
    EXPECT_TRUE(Contains(answered, "nicht öffnen")) << report;
    EXPECT_EQ(Snapshot(root), before) << "something was made in the legacy folder";
    EXPECT_TRUE(EndLeftovers(run->Marker(), root).empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, ClosedToTheServer,
                         ::testing::Values(ClosedCase{"RootsFolderInRootsClosedHome", true},
                                           ClosedCase{"OtherAccountsFolderBehindAFolderOfRoots",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the program's own files ---------------------------------------------------------------

struct ProgramFileCase {
    const char* name;
    const char* file; // below Resources
    mode_t mode;      // given to it, the file made root's when the test runs as root
    const char* said; // how the message names it
};

void PrintTo(const ProgramFileCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableProgramFile : public ::testing::TestWithParam<ProgramFileCase> {};

// A template the program's account cannot read, or a launcher it cannot run: "Konvertierung
// starten" names the file in German, on the folder page and in a box, and nothing is made.
// As root the driver runs as "nobody" (root reads and runs anything with an execute bit).
TEST_P(UnusableProgramFile, IsNamedInGermanWhenTheConversionIsStarted) {
    const ProgramFileCase& c = GetParam();
    const std::optional<Account> who = ::geteuid() == 0 ? OtherAccount("nobody") : Self();
    if (!who)
        GTEST_SKIP() << "the machine has no account \"nobody\"";
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir temp("tobrinka-program-file");
    const std::string program = InstallApplication(temp.Path() + "/app");
    const std::string file = temp.Path() + "/app/Resources/" + c.file;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::string home = temp.Path() + "/home";
    MakeDriverHome(home, *who);
    const std::string root = home + "/Desktop/MusterDB";
    WriteCleanLegacyStore(root);
    GiveToAccount(*who, home);

    DriverRun run(*who, home, home + "/pictures", 60, {"--app", program});
    int exitCode = 0;
    const std::string report = run.Finish(std::chrono::seconds(120), &exitCode);

    EXPECT_EQ(ReportField(report, "Pages seen"), "0 (welcome) 1 (folder)") << report;
    EXPECT_TRUE(Contains(report, std::string(c.said) + " \"" + file + "\"")) << report;
    EXPECT_FALSE(Exists(root + "/Database")) << report;
    EXPECT_FALSE(Exists(root + "/Logs")) << report;
    EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableProgramFile,
    ::testing::Values(ProgramFileCase{"ConfTemplateNotReadable", "postgresql.conf", 0200,
                                      "Die Vorlage"},
                      ProgramFileCase{"HbaTemplateNotReadable", "pg_hba.conf", 0200, "Die Vorlage"},
                      ProgramFileCase{"InitdbLauncherNotExecutable", "PostgreSQL/080402/bin/initdb",
                                      0644, "Das Server-Programm"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
