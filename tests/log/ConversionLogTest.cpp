#include "platform/framework/App.h"
#include "platform/framework/Date.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <regex>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kNoFolders[] =
    "Die notwendigen Verzeichnisse konnten nicht erstellt werden! Das Programm wird beendet.";

void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "log_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
}

String ReadFile(const String& path) {
    std::ifstream in(path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// When the test program is started with TOBRINKA_LOG_RUN set, it is one "program run"
// that writes a single entry into that Logs folder and ends.
class OneRunEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* logs = std::getenv("TOBRINKA_LOG_RUN");
        if (!logs)
            return;
        EnsureApplication();
        ConvWindow& w = ConvWindow::Instance();
        w.LogsFolder = GetFolderItem(logs);
        w.LogError("CreateDB", 2, std::getenv("TOBRINKA_LOG_MESSAGE"), "");
        std::fflush(nullptr);
        ::_exit(0);
    }
};
[[maybe_unused]] const auto* const kOneRun =
    ::testing::AddGlobalTestEnvironment(new OneRunEnvironment);

class ConversionLog : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ResetQuit();
        Machine::Current().MessageBox = [this](const String& text) { boxes.push_back(text); };
        char pattern[] = "/tmp/tobrinka-log-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        logs = root + "/Logs";
        fs::create_directory(logs);
        window = &ConvWindow::Instance();
        savedLogs = window->LogsFolder;
        window->LogsFolder = GetFolderItem(logs);
        ForgetRun();
    }
    void TearDown() override {
        window->LogsFolder = savedLogs;
        ForgetRun();
        ResetQuit();
        fs::remove_all(root);
    }
    // No run under way, nothing owed to the log.
    void ForgetRun() {
        window->PendingLog.clear();
        window->PendingLogBytes = 0;
        window->LostLogEntries = 0;
        window->LogProblem.clear();
        window->RunActive = False;
        window->RunFailed = False;
        window->FailureReason.clear();
    }
    String LogText() const { return ReadFile(logs + "/Conversion_Log.txt"); }

    MachineScope scope;
    std::vector<String> boxes;
    String root, logs;
    ConvWindow* window = nullptr;
    Ref<FolderItem> savedLogs;
};

struct EntryCase {
    const char* label;
    String method;
    Int32 errNo;
    String message, detail;
    String expected; // the entry after "[" + date and time + " "
};

// The entry format: tag, number part only above 0, message as passed, and the detail as
// a second line whenever it is not empty.
TEST_F(ConversionLog, EntryFormat) {
    const EntryCase cases[] = {
        {"number 0", "Run 1", 0, "Kein Data-Verzeichnis vorhanden", "",
         "Run 1] Kein Data-Verzeichnis vorhanden\n"},
        {"number 7", "Run 1", 7, "Kein Data-Verzeichnis vorhanden", "",
         "Run 1 #7] Kein Data-Verzeichnis vorhanden\n"},
        {"number 1", "TransferContents 6", 1, "duplicate key", "Tabelle: ACCOUNT",
         "TransferContents 6 #1] duplicate key\nTabelle: ACCOUNT\n"},
        {"negative number", "dbIsRunning 2", -3, "ls: cannot access", "",
         "dbIsRunning 2] ls: cannot access\n"},
        {"smallest number", "X", std::numeric_limits<Int32>::min(), "m", "", "X] m\n"},
        {"largest number", "X", std::numeric_limits<Int32>::max(), "m", "", "X #2147483647] m\n"},
        {"blank detail", "AddMaxIDs 3", 0, "text", " ", "AddMaxIDs 3] text\n \n"},
        {"empty message", "CreateDB", 0, "", "", "CreateDB] \n"},
        {"message with line breaks", "dbEngineModule.dbStop", 1,
         "pg_ctl: no server running\nsecond line\r\nthird", "out\nput",
         "dbEngineModule.dbStop #1] pg_ctl: no server running\nsecond line\r\nthird\nout\n"
         "put\n"},
        {"umlauts", "Reboot", 0, "Apple Script error: -1\n\nläuft nicht", "",
         "Reboot] Apple Script error: -1\n\nläuft nicht\n"},
    };
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(logs + "/Conversion_Log.txt");
        const String before = Date().SQLDateTime();
        window->LogError(c.method, c.errNo, c.message, c.detail);
        const String after = Date().SQLDateTime();
        const String text = LogText();
        ASSERT_GE(text.size(), 21u);
        ASSERT_TRUE(std::regex_match(text.substr(0, 21), stamp)) << text;
        const String when = text.substr(1, 19);
        EXPECT_LE(before, when);
        EXPECT_LE(when, after);
        EXPECT_EQ(text.substr(21), c.expected);
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QuitPending());
}

// Later entries, also of later runs of the program, come after what the file holds.
TEST_F(ConversionLog, EntriesAppendAcrossProgramRuns) {
    std::ofstream(logs + "/Conversion_Log.txt") << "entry of an older version\n";
    window->LogError("FindFolders", 0, "this run", "");
    for (const char* message : {"second run", "third run"}) {
        Shell run;
        run.Execute("TOBRINKA_LOG_RUN=" + GetFolderItem(logs)->ShellPath() +
                    " TOBRINKA_LOG_MESSAGE='" + message + "' " +
                    GetFolderItem(fs::read_symlink("/proc/self/exe").string())->ShellPath());
        ASSERT_EQ(run.ErrorCode(), 0) << run.Result();
    }
    const String text = LogText();
    const std::regex whole("entry of an older version\n"
                           R"(\[[-0-9: ]{19} FindFolders\] this run\n)"
                           R"(\[[-0-9: ]{19} CreateDB #2\] second run\n)"
                           R"(\[[-0-9: ]{19} CreateDB #2\] third run\n)");
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
}

struct NoItemCase {
    const char* label;
    std::function<Ref<FolderItem>(const String& root)> logsFolder;
};

// Without an item for the log file the program tells the user and quits; nothing is
// written and the caller does not go on.
TEST_F(ConversionLog, QuitsWhenTheLogFileHasNoItem) {
    const NoItemCase cases[] = {
        {"Logs folder missing", [](const String& r) { return GetFolderItem(r + "/Logs-missing"); }},
        {"Logs is a file",
         [](const String& r) {
             std::ofstream(r + "/Logs-file") << "x";
             return GetFolderItem(r + "/Logs-file");
         }},
        {"no Logs folder set", [](const String&) { return Ref<FolderItem>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        ResetQuit();
        window->LogsFolder = c.logsFolder(root);
        bool wentOn = false;
        Dispatch([&] {
            window->LogError("Run 1", 0, "Kein Data-Verzeichnis vorhanden", "");
            wentOn = true;
        });
        EXPECT_FALSE(wentOn);
        EXPECT_EQ(boxes, std::vector<String>{kNoFolders});
        EXPECT_TRUE(QuitPending());
        EXPECT_EQ(QuitCode(), 0);
        EXPECT_FALSE(fs::exists(root + "/Logs-missing"));
    }
    // Called outside an event, the quit travels as QuitRequest with code 0.
    ResetQuit();
    window->LogsFolder = nullptr;
    try {
        window->LogError("X", 0, "m", "");
        ADD_FAILURE() << "LogError returned";
    } catch (const QuitRequest& q) {
        EXPECT_EQ(q.Code(), 0);
    }
}

// ---- a log that cannot be written ----------------------------------------------------

// A small file system over one folder, for this thread and what it starts: the thread moves
// into a mount namespace of its own once (nothing mounted there reaches the machine), and a
// tmpfs is laid over the folder.  Taken away when the object goes.
class SmallFileSystem {
public:
    ~SmallFileSystem() {
        if (!path_.empty())
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    // Empty when mounted, else why not.
    String Mount(const String& path) {
        static const String entered = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return String("unshare: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return String("private mounts: ") + std::strerror(errno);
            return String();
        }();
        if (!entered.empty())
            return entered;
        if (::mount("tobrinka-log-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0755") != 0)
            return String("tmpfs: ") + std::strerror(errno);
        path_ = path;
        return String();
    }

private:
    String path_;
};

enum class Obstacle {
    FolderInPlace,  // a folder where Conversion_Log.txt belongs
    FullFileSystem, // no room left where Logs lies
};

struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
    int error; // what the write meets
};

void PrintTo(const ObstacleCase& c, std::ostream* out) {
    *out << c.name;
}

class BlockedLog : public ConversionLog, public ::testing::WithParamInterface<ObstacleCase> {
protected:
    // Puts the obstacle in the log's way; empty when it is there, else why it cannot be.
    String Block() {
        switch (GetParam().obstacle) {
        case Obstacle::FolderInPlace:
            fs::create_directory(logs + "/Conversion_Log.txt");
            return String();
        case Obstacle::FullFileSystem: {
            if (::geteuid() != 0)
                return "needs root: the Logs folder is put on a small file system of its own";
            if (!disk) {
                disk = std::make_unique<SmallFileSystem>();
                if (String why = disk->Mount(logs); !why.empty())
                    return "no file system of its own for Logs here: " + why;
            }
            // Filled to the last byte.
            const int fd =
                ::open((logs + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            const std::string block(65536, 'x');
            for (size_t size = block.size(); fd >= 0 && size > 0;)
                if (::write(fd, block.data(), size) <= 0)
                    size /= 2;
            if (fd >= 0)
                ::close(fd);
            return String();
        }
        }
        return String();
    }
    // Takes the obstacle away again.
    void Unblock() {
        fs::remove(logs + (GetParam().obstacle == Obstacle::FolderInPlace ? "/Conversion_Log.txt"
                                                                          : "/filler"));
    }
    void TearDown() override {
        disk.reset();
        ConversionLog::TearDown();
    }
    String Why() const { return std::strerror(GetParam().error); }

    std::unique_ptr<SmallFileSystem> disk;
};

// An entry of the log as the file holds it, its time left open.
String Entry(const String& tagAndMessage, const String& detail = String()) {
    return R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )" + tagAndMessage + "\n" +
           (detail.empty() ? String() : detail + "\n");
}

// An entry that cannot be written is never dropped: it waits, and goes in, in its place
// before the later ones, as soon as the way is free; the caller goes on meanwhile, and the
// reason is kept for the user.
TEST_P(BlockedLog, AnEntryWaitsAndIsWrittenInOrderOnceTheWayIsFree) {
    if (const String why = Block(); !why.empty())
        GTEST_SKIP() << why;
    bool wentOn = false;
    Dispatch([&] {
        window->LogError("SelectBLOB", 5, "erste", "select docid from l_200");
        window->LogError("SelectBLOB", 6, "zweite", "");
        wentOn = true;
    });
    EXPECT_TRUE(wentOn);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QuitPending());
    ASSERT_EQ(window->PendingLog.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(window->PendingLog[0],
                         std::regex(Entry(R"(SelectBLOB #5\] erste)", "select docid from l_200"))))
        << window->PendingLog[0];
    EXPECT_TRUE(
        std::regex_match(window->PendingLog[1], std::regex(Entry(R"(SelectBLOB #6\] zweite)"))))
        << window->PendingLog[1];
    EXPECT_EQ(window->LogProblem, Why());
    const String file = logs + "/Conversion_Log.txt";
    EXPECT_TRUE(!fs::is_regular_file(file) || fs::is_empty(file)) << "a part of an entry stayed";
    EXPECT_FALSE(window->RunFailed) << "no run was under way";

    Unblock();
    window->LogError("SelectBLOB", 7, "dritte", "");
    EXPECT_TRUE(window->PendingLog.empty());
    const String text = LogText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(Entry(R"(SelectBLOB #5\] erste)", "select docid from l_200") +
                         Entry(R"(SelectBLOB #6\] zweite)") + Entry(R"(SelectBLOB #7\] dritte)"))))
        << text;
}

// A run whose log cannot be written is no successful one, whatever else it does: it is
// marked failed at the first entry that cannot go in, and when the log is still blocked
// at its end, the finished page says so and why, with the entries that are missing.  They
// are not lost there either: once the way is free, they follow.
TEST_P(BlockedLog, ARunWhoseLogStaysBlockedEndsFailedAndTheFinishedPageSaysWhy) {
    if (const String why = Block(); !why.empty())
        GTEST_SKIP() << why;
    window->RunActive = True;
    window->LogError("TransferContents 6", 3, "konnte Datei nicht erweitern", "Tabelle: NOTE");
    EXPECT_TRUE(window->RunFailed);
    EXPECT_NE(window->FailureReason.find("Conversion_Log.txt"), String::npos)
        << window->FailureReason;
    EXPECT_NE(window->FailureReason.find(Why()), String::npos) << window->FailureReason;

    window->EndRun();
    EXPECT_FALSE(window->RunActive);
    EXPECT_EQ(window->StaticText112111->Text(), "Konvertierung fehlgeschlagen");
    const String page = window->ErrTx111->Text();
    EXPECT_NE(page.find("Das Protokoll Conversion_Log.txt konnte nicht geschrieben werden (" +
                        Why() + ")"),
              String::npos)
        << page;
    EXPECT_NE(page.find("TransferContents 6 #3] konnte Datei nicht erweitern"), String::npos)
        << page;

    Unblock();
    EXPECT_TRUE(window->FlushLog());
    const String text = LogText();
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            Entry(R"(TransferContents 6 #3\] konnte Datei nicht erweitern)", "Tabelle: NOTE") +
            R"(\[[-0-9: ]{19} EndRun\] Das Protokoll Conversion_Log.txt [^\n]*\n(.*\n)*)")))
        << text;
}

// A log blocked for a while within the run: the run still ends failed, and the log, free
// again before the end, holds every entry in order and, last, why the run failed.
TEST_P(BlockedLog, ARunWhoseLogWasBlockedEndsFailedWithEveryEntryInItsLog) {
    if (const String why = Block(); !why.empty())
        GTEST_SKIP() << why;
    window->RunActive = True;
    window->LogError("CreateTables", 3, "kein Platz", "create table NOTE ()");
    Unblock();
    window->LogError("CreateTables", 4, "danach", "");
    EXPECT_TRUE(window->PendingLog.empty());
    EXPECT_TRUE(window->RunFailed);

    window->EndRun();
    EXPECT_EQ(window->StaticText112111->Text(), "Konvertierung fehlgeschlagen");
    EXPECT_TRUE(window->PendingLog.empty());
    const String text = LogText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(Entry(R"(CreateTables #3\] kein Platz)", "create table NOTE \\(\\)") +
                         Entry(R"(CreateTables #4\] danach)") +
                         R"(\[[-0-9: ]{19} EndRun\] Das Protokoll Conversion_Log.txt konnte )"
                         R"(nicht geschrieben werden \()" +
                         Why() + R"(\)\.[^\n]*\n(.*\n)*)")))
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, BlockedLog,
    ::testing::Values(ObstacleCase{"FolderInPlaceOfTheFile", Obstacle::FolderInPlace, EISDIR},
                      ObstacleCase{"FullFileSystem", Obstacle::FullFileSystem, ENOSPC}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* label;
    // Lays the item in the log's way; returns what must stay as it is.
    std::function<void(const String& root, const String& logs)> lay;
    std::function<void(const String& root, const String& logs)> check;
};

// The log is never written through a link, nor into a FIFO (none is waited on, also when
// nothing reads it): the entry waits instead, and nothing arrives where the item leads.
TEST_F(ConversionLog, ALinkOrAFifoInPlaceOfTheLogIsNeverWrittenThrough) {
    int reader = -1;
    const RedirectCase cases[] = {
        {"the file a link to a file elsewhere",
         [](const String& r, const String& l) {
             std::ofstream(r + "/elsewhere.txt") << "fremd\n";
             fs::create_symlink(r + "/elsewhere.txt", l + "/Conversion_Log.txt");
         },
         [](const String& r, const String& l) {
             EXPECT_EQ(ReadFile(r + "/elsewhere.txt"), "fremd\n");
             EXPECT_TRUE(fs::is_symlink(l + "/Conversion_Log.txt"));
         }},
        {"the file a link to nothing yet",
         [](const String& r, const String& l) {
             fs::create_symlink(r + "/new.txt", l + "/Conversion_Log.txt");
         },
         [](const String& r, const String&) { EXPECT_FALSE(fs::exists(r + "/new.txt")); }},
        {"Logs a link to another folder",
         [](const String& r, const String& l) {
             fs::remove(l);
             fs::create_directory(r + "/other");
             fs::create_directory_symlink(r + "/other", l);
         },
         [](const String& r, const String&) { EXPECT_TRUE(fs::is_empty(r + "/other")); }},
        {"the file a FIFO that someone reads",
         [&reader](const String&, const String& l) {
             ASSERT_EQ(::mkfifo((l + "/Conversion_Log.txt").c_str(), 0644), 0);
             reader = ::open((l + "/Conversion_Log.txt").c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         [&reader](const String&, const String& l) {
             char byte = 0;
             EXPECT_LE(::read(reader, &byte, 1), 0) << "an entry went into the FIFO";
             ::close(reader);
             EXPECT_EQ(fs::status(l + "/Conversion_Log.txt").type(), fs::file_type::fifo);
         }},
        {"the file a FIFO that no one reads",
         [](const String&, const String& l) {
             ASSERT_EQ(::mkfifo((l + "/Conversion_Log.txt").c_str(), 0644), 0);
         },
         [](const String&, const String& l) {
             EXPECT_EQ(fs::status(l + "/Conversion_Log.txt").type(), fs::file_type::fifo);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(logs);
        ForgetRun();
        c.lay(root, logs);
        // A log that waits on the FIFO would hold the test forever: the alarm ends it.
        ::alarm(60);
        window->LogError("SelectBLOB", 5, "message", "select ...");
        ::alarm(0);
        EXPECT_EQ(window->PendingLog.size(), 1u);
        EXPECT_FALSE(window->LogProblem.empty());
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(QuitPending());
        c.check(root, logs);
    }
}

} // namespace
