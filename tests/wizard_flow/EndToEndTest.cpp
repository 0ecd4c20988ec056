// Whole conversions through the real wizard window on the offscreen platform: the driver
// presses "Weiter", "Konvertierung starten" and "Beenden" as a user would, the private
// server runs for real, and afterwards the converted database is opened again and
// compared with what the store generator says it wrote.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"
#include "tests/support/NotAFile.h"
#include "tools/make-legacy-store/LegacyStore.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/ConvWindow.h"
#include "wizard/Flow.h"
#include "wizard/MediumStatic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const std::string kLogSentence = "Einzelheiten stehen in der Datei Conversion_Log.txt im Ordner "
                                 "Logs.";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Entries that waiting for the server may write while it starts; not failures of the pass.
bool IsPassEntry(const LogEntry& e) {
    return !StartsWith(e.tag, "dbIsRunning");
}

std::string MusterDB(const Home& home) {
    return home.Desktop() + "/MusterDB";
}

// The generator's store, with the cases the conversion must log when `problems` is set.
QJsonObject Generate(const Home& home, bool problems = false) {
    legacy_store::Options options;
    options.root = MusterDB(home);
    options.key = Settings::LegacyKey();
    options.problemCases = problems;
    const legacy_store::Result result = legacy_store::Generate(options);
    EXPECT_TRUE(result.ok) << result.error;
    // The server's account reads nothing of it, but must pass through to "Database".
    home.MakeFolder(MusterDB(home));
    return QJsonDocument::fromJson(QByteArray::fromStdString(result.summary)).object();
}

wizard_driver::Report Drive(const std::string& pictures) {
    wizard_driver::Options options;
    options.picturesFolder = pictures;
    options.timeLimitSeconds = 600;
    return wizard_driver::Drive(options);
}

std::vector<Int32> Pages(std::initializer_list<Int32> pages) {
    return pages;
}

std::string Query(PGconn* db, const std::string& sql) {
    return tobrinka_test::QueryValue(db, sql);
}

TEST(EndToEnd, ConvertsTheGeneratedStoreThroughTheWindow) {
    Home home;
    tobrinka_test::EnsureApplication();
    const QJsonObject summary = Generate(home, /*problems*/ true);
    const std::string root = MusterDB(home);
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("end-to-end"));

    EXPECT_EQ(report.legacyRoot, root);
    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    EXPECT_TRUE(report.finished);
    EXPECT_FALSE(report.timedOut);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_TRUE(report.dialogs.empty());
    EXPECT_EQ(report.pictures.size(), 4u);
    EXPECT_EQ(guard.RunningPid(), 0) << "the wizard stops its server";

    // One turn per item of "Attachments": the numbered files and the stray item.
    const int items = static_cast<int>(summary["attachments"].toArray().size() +
                                       summary["otherItems"].toArray().size());
    EXPECT_EQ(w.TableProgressText->Text(),
              "Attachments-Datenbank " + std::to_string(items) + " von " + std::to_string(items));
    EXPECT_EQ(w.TableProgressBar->Maximum(), items);
    EXPECT_EQ(w.TableProgressBar->Value(), items);

    // The store holds the generator's problem cases; the finished page must say so.
    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    const bool failures = std::any_of(log.begin(), log.end(), IsPassEntry);
    ASSERT_TRUE(failures) << "the generated store converts with logged failures";
    EXPECT_EQ(report.finishedTitle, "Konvertierung mit Fehlern abgeschlossen");
    EXPECT_TRUE(StartsWith(report.finishedText, kLogSentence)) << report.finishedText;
    for (const LogEntry& e : log)
        EXPECT_TRUE(e.tag != "Run 1" && e.tag != "Run 2" && e.tag != "OpenDBTimer") << e.tag;

    // Rows refused by the server, per target table, as the log tells them
    // ("Tabelle: <name>, RecID <n>").
    std::map<std::string, int> refused;
    for (const LogEntry& e : log) {
        if ((e.tag == "TransferContents 6" || e.tag == "Conv268to270.1") &&
            StartsWith(e.detail, "Tabelle: "))
            ++refused[Lower(e.detail.substr(9, e.detail.find(", RecID ") - 9))];
    }

    // The configuration the pass leaves behind.
    const std::string data = root + "/Database";
    EXPECT_TRUE(StartsWith(ReadFile(data + "/postgresql.conf"), "port = 9977\n"));
    EXPECT_EQ(ReadFile(data + "/pg_hba.conf"),
              ReadFile(std::string(TOBRINKA_APP_DIR) + "/Resources/pg_hba.conf"));
    EXPECT_FALSE(Exists(data + "/postgresql_old.conf"));
    EXPECT_FALSE(Exists(data + "/postgresql_new.conf"));

    // Open the converted database again, as Tobrinka 8 would.
    ASSERT_EQ(StartConverted(root), "");
    {
        tobrinka_test::PGconnPtr db = tobrinka_test::Connect(tobrinka_test::PostmasterPort(data),
                                                             "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());

        // Every non-empty legacy table has its table with its rows.
        std::map<std::string, int> expected;
        std::map<std::string, int> records;
        for (const QJsonValue& v : summary["main"].toObject()["tables"].toArray()) {
            const QJsonObject t = v.toObject();
            records[t["name"].toString().toStdString()] = t["records"].toInt();
        }
        for (const QJsonValue& v : summary["main"].toObject()["tables"].toArray()) {
            const QJsonObject t = v.toObject();
            const std::string name = t["name"].toString().toStdString();
            const int total = t["records"].toInt();
            if (total == 0)
                continue;
            // List tables take only the records not marked deleted.
            const int taken = StartsWith(name, "L_") ? t["kept"].toInt() : total;
            if (name == "EMAIL")
                expected["email"] = 0; // its records go into ATTACHMENT
            else if (name == "ATTACHMENT")
                expected["attachment"] = taken + records["EMAIL"] - refused["attachment"];
            else if (name == "MAXID")
                // Four rows written by the pass (three id tables and the new list table),
                // and the generator's row of the list table it replaces taken out.
                expected["maxid"] = taken + 4 - 1 - refused["maxid"];
            else if (name == "L_268_12")
                expected["l_270hjmqctccyqlqckq"] = taken - refused["l_270hjmqctccyqlqckq"];
            else
                expected[Lower(name)] = taken - refused[Lower(name)];
        }
        std::set<std::string> tables;
        {
            PGresult* r = PQexec(db.get(), "select tablename from pg_tables where "
                                           "schemaname='public'");
            for (int i = 0; i < PQntuples(r); ++i)
                tables.insert(PQgetvalue(r, i, 0));
            PQclear(r);
        }
        std::set<std::string> expectedTables;
        for (const auto& [name, rows] : expected)
            expectedTables.insert(name);
        EXPECT_EQ(tables, expectedTables);
        for (const auto& [name, rows] : expected)
            EXPECT_EQ(Query(db.get(), "select count(*) from " + name), std::to_string(rows))
                << name;

        // Attachments as large objects, linked to their list rows.
        std::map<std::string, int> links;
        for (const QJsonValue& v : summary["attachments"].toArray()) {
            const QJsonObject per = v.toObject()["links"].toObject();
            for (auto it = per.begin(); it != per.end(); ++it)
                links[Lower(it.key().toStdString())] += it.value().toInt();
        }
        ASSERT_FALSE(links.empty());
        for (const auto& [table, count] : links) {
            EXPECT_EQ(Query(db.get(), "select count(*) from " + table + " where attid > 0"),
                      std::to_string(count))
                << table;
            EXPECT_EQ(Query(db.get(), "select count(*) from " + table +
                                          " where attid > 0 and attid::oid not in (select oid "
                                          "from pg_largeobject_metadata)"),
                      "0")
                << table;
        }
        EXPECT_EQ(Query(db.get(), "select count(*) from attachment where content > 0 and "
                                  "content::oid not in (select oid from pg_largeobject_metadata)"),
                  "0");

        // MAXID: the highest ids of the id tables and of the new list table, and no row of
        // the list table it replaces.
        for (const char* table : {"NOTE", "ACCOUNT", "TEXTMODULE"})
            EXPECT_EQ(Query(db.get(),
                            std::string("select maxid from maxid where object='") + table + "'"),
                      Query(db.get(), "select max(id) from " + Lower(table)))
                << table;
        EXPECT_EQ(Query(db.get(), "select maxid from maxid where object='L_270HJMQCTCCYQLQCKQ'"),
                  Query(db.get(), "select max(docid) from l_270hjmqctccyqlqckq"));
        EXPECT_EQ(Query(db.get(), "select count(*) from maxid where object='L_268_12'"), "0");
        EXPECT_EQ(Query(db.get(), "select count(*) from information_schema.columns where "
                                  "table_name='userlist' and column_name='type'"),
                  "1");
    }
    EXPECT_EQ(StopConverted(root), "");
    guard.StopIfRunning();
    EXPECT_EQ(guard.RunningPid(), 0);
}

// A page of the main database damaged as a failing disk leaves it: the pass goes on past
// it, the log says what could not be read, and the finished page does not claim success.
TEST(EndToEnd, ADamagedMainDatabaseFinishesWithFailures) {
    Home home;
    tobrinka_test::EnsureApplication();
    Generate(home);
    const std::string root = MusterDB(home);
    {
        std::fstream file(root + "/Data/Tobrinka.qdb",
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(39 * 1024 + 100);
        const std::string junk(1024, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ASSERT_TRUE(file.good());
    }
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("damaged-store"));

    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    EXPECT_EQ(report.finishedTitle, "Konvertierung mit Fehlern abgeschlossen");
    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    const bool readFailure = std::any_of(log.begin(), log.end(), [](const LogEntry& e) {
        return e.tag == "TransferContents 7" && e.number > 0 && StartsWith(e.detail, "Tabelle: ");
    });
    EXPECT_TRUE(readFailure);
    EXPECT_EQ(guard.RunningPid(), 0);
}

TEST(EndToEnd, AStoreWithoutFailuresFinishesAsSuccessful) {
    Home home;
    tobrinka_test::EnsureApplication();
    WriteCleanLegacyStore(MusterDB(home));
    ServerGuard guard(MusterDB(home) + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    const std::string designedTitle = w.StaticText112111->Text();
    const std::string designedText = w.ErrTx111->Text();

    const wizard_driver::Report report = Drive(PictureFolder("clean-store"));

    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    const std::vector<LogEntry> log = ReadLog(MusterDB(home) + "/Logs/Conversion_Log.txt");
    for (const LogEntry& e : log)
        EXPECT_FALSE(IsPassEntry(e)) << e.tag << ": " << e.message;
    EXPECT_EQ(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    EXPECT_EQ(report.finishedTitle, designedTitle);
    EXPECT_EQ(report.finishedText, designedText);
    EXPECT_EQ(guard.RunningPid(), 0);
    // The preparation and the kernel check ran at each of the three page changes, the
    // second before the cluster was made.
    EXPECT_EQ(home.KernelReads(), 3);
    // An empty "Attachments": no turn, the bar's maximum 0, the main pass's last text.
    EXPECT_EQ(w.TableProgressBar->Maximum(), 0);
    EXPECT_EQ(w.TableProgressText->Text(), "Hauptdatenbank abgeschlossen!");
}

// An attachments file that is a named pipe is refused at once, as an attachments file that
// cannot be opened is: one entry names it and says what it is, and the next file's
// attachment still arrives.
TEST(EndToEnd, ANamedPipeAmongTheAttachmentsIsLoggedAndPassed) {
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = MusterDB(home);
    WriteCleanLegacyStore(root);
    const std::string pipePath = root + "/Attachments/Attachments-0001.qdb";
    tobrinka_test::PipeWatch pipe(pipePath);
    ASSERT_TRUE(pipe.Made());
    {
        VDatabaseWriter att;
        ASSERT_TRUE(att.Create(root + "/Attachments/Attachments-0002.qdb", Settings::LegacyKey()))
            << att.ErrString();
        ASSERT_TRUE(
            att.CreateTable("EMAIL", {{"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}}));
        att.Insert("EMAIL", {VWriterValue::Text("268"), VWriterValue::Integer(1),
                             VWriterValue::Blob("Anhang")});
        att.Close();
        ASSERT_EQ(att.ErrNumber(), 0) << att.ErrString();
    }
    ::chmod((root + "/Attachments/Attachments-0002.qdb").c_str(), 0644);
    const std::string data = root + "/Database";
    ServerGuard guard(data);
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("attachments-pipe"));

    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    EXPECT_EQ(report.finishedTitle, "Konvertierung mit Fehlern abgeschlossen");
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_EQ(w.TableProgressText->Text(), "Attachments-Datenbank 2 von 2");
    std::vector<LogEntry> entries;
    for (const LogEntry& e : ReadLog(root + "/Logs/Conversion_Log.txt"))
        if (IsPassEntry(e))
            entries.push_back(e);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tag, "TransferBLOB");
    EXPECT_EQ(entries[0].number, 14);
    EXPECT_EQ(entries[0].message,
              "unable to open database file (not a regular file: a named pipe)");
    EXPECT_EQ(entries[0].detail, pipePath);
    struct stat st {};
    ASSERT_EQ(::stat(pipePath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it was";

    ASSERT_EQ(StartConverted(root), "");
    {
        tobrinka_test::PGconnPtr db = tobrinka_test::Connect(tobrinka_test::PostmasterPort(data),
                                                             "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        EXPECT_EQ(Query(db.get(), "select convert_from(lo_get(attid::oid), 'UTF8') from l_268 "
                                  "where docid = 1"),
                  "Anhang");
    }
    EXPECT_EQ(StopConverted(root), "");
    guard.StopIfRunning();
    EXPECT_EQ(guard.RunningPid(), 0);
}

struct MissingCase {
    const char* name;
    const char* folder;  // taken out of the generated store
    const char* message; // the message box and the log entry
    const char* tag;
    bool mainConverted; // the main database went over before the quit
    // When set, the folder is replaced by a link to this target (relative to the root):
    // the link is followed as a user expects, and the log says why it leads nowhere.
    const char* linkTarget = nullptr;
    const char* reason = ""; // the system's reason, in the entry's detail
};

void PrintTo(const MissingCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingFolder : public ::testing::TestWithParam<MissingCase> {};

// The box, the entry with the system's reason, and a failed run that leaves no server and
// a folder ready for another try.
TEST_P(MissingFolder, ShowsTheBoxLogsAndEndsTheRunAsFailed) {
    const MissingCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    Generate(home);
    const std::string root = MusterDB(home);
    fs::remove_all(root + "/" + c.folder);
    if (c.linkTarget)
        fs::create_symlink(c.linkTarget, root + "/" + c.folder);
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    // A real message box this time, answered by the driver's timer.
    ::Machine::Current().MessageBox = ::Machine::Defaults().MessageBox;

    const wizard_driver::Report report = Drive(PictureFolder(std::string("missing-") + c.folder));

    EXPECT_EQ(report.dialogs, std::vector<String>{std::string("message box: ") + c.message});
    // "Beenden" after a failed run is no success either.
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    EXPECT_EQ(report.finishedTitle, "Konvertierung fehlgeschlagen");
    const std::vector<LogEntry> log = ReadLog(root + "/Logs/Conversion_Log.txt");
    const auto entry =
        std::find_if(log.begin(), log.end(), [&](const LogEntry& e) { return e.tag == c.tag; });
    ASSERT_NE(entry, log.end());
    EXPECT_EQ(entry->number, 0);
    EXPECT_EQ(entry->message, c.message);
    if (c.linkTarget) {
        EXPECT_EQ(entry->detail, root + "/" + c.folder + ": " + c.reason);
    } else {
        EXPECT_EQ(entry->detail, "");
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().tag, "EndRun");
    // The cause, then what became of "Database": two sentences, not one run together.
    EXPECT_EQ(log.back().message.rfind(std::string(c.message) + ". Der ", 0), 0u)
        << log.back().message;

    // The server is stopped; what the main pass wrote is set aside, an empty cluster goes.
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_FALSE(Exists(root + "/Database"));
    bool aside = false;
    for (const auto& item : fs::directory_iterator(root))
        aside = aside || item.path().filename().string().rfind("Database abgebrochen ", 0) == 0;
    EXPECT_EQ(aside, c.mainConverted);
    guard.StopIfRunning();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingFolder,
    ::testing::Values(MissingCase{"NoData", "Data", "Kein Data-Verzeichnis vorhanden", "Run 1",
                                  false},
                      MissingCase{"NoAttachments", "Attachments",
                                  "Kein Attachmentsverzeichnis vorhanden", "Run 2", true},
                      MissingCase{"DataALoopOfLinks", "Data", "Kein Data-Verzeichnis vorhanden",
                                  "Run 1", false, "Data", "Too many levels of symbolic links"},
                      MissingCase{"AttachmentsOnAMissingDisk", "Attachments",
                                  "Kein Attachmentsverzeichnis vorhanden", "Run 2", true,
                                  "/nonexistent/disk/Attachments", "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, AServerThatNeverAnswersEndsOnAFailedPage) {
    Home home;
    tobrinka_test::EnsureApplication();
    WriteCleanLegacyStore(MusterDB(home));
    ServerGuard guard(MusterDB(home) + "/Database");
    // The server starts, but the running test never sees enough of it.
    home.Commands().Add("ps", "echo ' 4711 ?        00:00:00 postgres'");
    WizardFlow::SetServerWaitLimit(std::chrono::milliseconds(2000));
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("server-never-answers"));

    EXPECT_EQ(report.pagesSeen, Pages({0, 1, 2, 3}));
    EXPECT_EQ(report.exitCode, 1) << "a failed run ends the program with a failure";
    EXPECT_GE(report.seconds, 2.0);
    EXPECT_EQ(report.finishedTitle, "Konvertierung fehlgeschlagen");
    EXPECT_TRUE(StartsWith(report.finishedText, kLogSentence)) << report.finishedText;
    const std::vector<LogEntry> log = ReadLog(MusterDB(home) + "/Logs/Conversion_Log.txt");
    ASSERT_EQ(Tags(log), (std::vector<std::string>{"OpenDBTimer", "EndRun"}));
    EXPECT_EQ(log[0].number, 0);
    EXPECT_EQ(log[0].message, "Der Datenbank-Server antwortet nicht.");
    EXPECT_EQ(log[0].detail, "");
    EXPECT_FALSE(w.MainDB) << "the pass must not run";
    EXPECT_FALSE(w.TempDB);
    EXPECT_GT(home.Commands().Runs("ps"), 10) << "the timer kept asking until the limit";
    EXPECT_EQ(guard.RunningPid(), 0) << "the stop at the end reaches the server that did start";
}

} // namespace
