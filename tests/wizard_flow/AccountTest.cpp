// The program as a normal desktop user meets it: the wizard driver run as an unprivileged
// account (as root through runuser as "nobody", which every Debian system has, so the
// tests add no account to the machine; otherwise as the current user) in a clean
// environment with Debian's default search path for normal users.  One run converts the
// generated store; two programs started on one folder at once convert it once.

#include "tests/wizard_flow/AccountSupport.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/UniqueFd.h"
#include "platform/settings/Settings.h"
#include "tools/make-legacy-store/LegacyStore.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

// What a converter says that meets another one on its folder: on the folder page, or in a
// box when the other took the folder between the two pages.
const char* const kBusyPage =
    "Answered:            folder page: Dieser Ordner wird gerade von einem anderen Konverter "
    "bearbeitet.";
const char* const kBusyBox = "Answered:            message box: Dieser Tobrinka 7 Ordner wird "
                             "gerade von einem anderen Tobrinka Converter konvertiert.";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(NormalAccount, ConvertsTheGeneratedStoreThroughTheWindow) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    legacy_store::Options options;
    options.root = home.Root();
    options.key = Settings::LegacyKey();
    const legacy_store::Result generated = legacy_store::Generate(options);
    ASSERT_TRUE(generated.ok) << generated.error;
    home.Hand();

    int exitCode = 0;
    const std::string report = home.Drive("end-to-end", &exitCode);

    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, "Pages seen:          0 (welcome) 1 (folder) 2 (progress) 3 "
                                 "(finished)"))
        << report;
    // Converted ("erfolgreich" or "mit Fehlern" as the rules take the generated records),
    // never a failed run, never the restart dialog.
    EXPECT_TRUE(Contains(report, "Finished page:       Konvertierung ")) << report;
    EXPECT_FALSE(Contains(report, "fehlgeschlagen")) << report;
    EXPECT_FALSE(Contains(report, "Answered:")) << report;
    EXPECT_TRUE(Exists(home.Root() + "/Database/base"));
    for (const LogEntry& e : ReadLog(home.Root() + "/Logs/Conversion_Log.txt"))
        EXPECT_TRUE(e.tag != "EndRun" && e.tag != "dbEngineModule.CheckSysCtlA" &&
                    e.tag.rfind("dbFirstInitDB", 0) != 0 &&
                    e.tag.rfind("dbStartLocalServerPt2", 0) != 0)
            << e.tag << ": " << e.message;
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

// The folder held by a converter of another account (the test itself, as root): the
// account's converter cannot write the lock file, yet still sees the lock on the folder
// page, before anything else, and changes nothing.
TEST(NormalAccount, MeetsTheLockOfAnotherAccount) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    WriteCleanLegacyStore(home.Root());
    home.Hand();
    const std::string lock = home.Root() + "/.TobrinkaConverter.lock";
    UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held.Valid());
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);

    int exitCode = 0;
    const std::string report = home.Drive("locked", &exitCode);

    EXPECT_NE(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, kBusyPage)) << report;
    EXPECT_FALSE(Contains(report, "Finished page:")) << report;
    EXPECT_FALSE(Exists(home.Root() + "/Database"));
    EXPECT_FALSE(Exists(home.Root() + "/Logs"));
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

struct Apart {
    const char* name;
    int milliseconds;
};

void PrintTo(const Apart& a, std::ostream* out) {
    *out << a.name;
}

class TwoPrograms : public ::testing::TestWithParam<Apart> {};

TEST_P(TwoPrograms, OneConvertsTheOtherSaysSoAndEveryRecordArrivesOnce) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    WriteCleanLegacyStore(home.Root());
    home.Hand();

    auto first = Start(home.Driver(home.Pictures("first")));
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().milliseconds));
    auto second = Start(home.Driver(home.Pictures("second")));
    int codes[2] = {0, 0};
    const std::string reports[2] = {Finish(*first, &codes[0]), Finish(*second, &codes[1])};

    int converted = 0;
    int refused = 0;
    for (int i = 0; i < 2; ++i) {
        if (Contains(reports[i], "Finished page:       Konvertierung erfolgreich abgeschlossen") &&
            codes[i] == 0)
            ++converted;
        else if ((Contains(reports[i], kBusyPage) || Contains(reports[i], kBusyBox)) &&
                 !Contains(reports[i], "Finished page:"))
            ++refused;
    }
    EXPECT_EQ(converted, 1) << reports[0] << "\n" << reports[1];
    EXPECT_EQ(refused, 1) << reports[0] << "\n" << reports[1];
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());

    // Each record once: the converted database opened again, as its owner.
    const std::string data = home.Root() + "/Database";
    std::string why;
    const int port =
        tobrinka_test::StartStoppedCluster(data, home.Root() + "/Logs/check.log", &why);
    ASSERT_NE(port, 0) << why;
    {
        tobrinka_test::PGconnPtr db =
            tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        ExpectCleanStoreRows(db.get());
    }
    EXPECT_EQ(home.Server({"-D", QString::fromStdString(data), "-w", "stop"}), 0);
    const long pid = tobrinka_test::PostmasterPid(data);
    if (pid > 0)
        tobrinka_test::StopServerNow(pid);
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoPrograms,
                         ::testing::Values(Apart{"AtOnce", 0}, Apart{"TwentyMsApart", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
