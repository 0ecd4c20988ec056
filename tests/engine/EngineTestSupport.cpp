#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Exceptions.h"
#include "platform/framework/FolderItem.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <QBuffer>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace engine_test {

namespace fs = std::filesystem;

void WriteLegacyDatabase(const std::string& path, const std::vector<LegacyTable>& tables) {
    VDatabaseWriter writer;
    ASSERT_TRUE(writer.Create(path, Settings::LegacyKey())) << writer.ErrString();
    ASSERT_TRUE(writer.BeginTransaction()) << writer.ErrString();
    for (const LegacyTable& t : tables) {
        ASSERT_TRUE(writer.CreateTable(t.name, t.fields)) << t.name << ": " << writer.ErrString();
        for (const auto& record : t.records)
            ASSERT_NE(writer.Insert(t.name, record), 0) << t.name << ": " << writer.ErrString();
    }
    ASSERT_TRUE(writer.CommitTransaction()) << writer.ErrString();
    writer.Close();
}

std::vector<LogEntry> ParseLog(const std::string& text) {
    static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*?)(?: #(\d+))?\] (.*)$)");
    std::vector<LogEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            LogEntry e;
            e.tag = m[1].str();
            e.number = m[2].matched ? std::stoi(m[2].str()) : 0;
            e.message = m[3].str();
            entries.push_back(std::move(e));
        } else if (!entries.empty()) {
            std::string& d = entries.back().detail;
            d += (d.empty() ? "" : "\n") + line;
        }
    }
    return entries;
}

std::vector<std::string> Tags(const std::vector<LogEntry>& entries) {
    std::vector<std::string> tags;
    for (const auto& e : entries)
        tags.push_back(e.number > 0 ? e.tag + " #" + std::to_string(e.number) : e.tag);
    return tags;
}

std::string PngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 20 % 256, y * 30 % 256, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void ResetEngineState(ConvWindow& w) {
    w.TempDB = nullptr;
    w.tCursor = nullptr;
    w.DS = nullptr;
    w.tName.clear();
    w.tCol.clear();
    w.tValue.clear();
    w.TempDOCID = 1;
    w.currentAttDB = 0;
    w.PassAborted = False;
    for (ProgressBar* bar : {w.DSProgressBar, w.TableProgressBar}) {
        bar->SetMaximum(0);
        bar->SetValue(0);
    }
    for (MediumStatic* text : {w.DSProgressText, w.TableProgressText, w.MainText})
        text->SetText("");
}

bool RunUntilFirstLogEntry(ConvWindow& w, const std::function<void()>& step) {
    Ref<FolderItem> logs = w.LogsFolder;
    w.LogsFolder = nullptr;
    bool quit = false;
    try {
        step();
    } catch (const QuitRequest&) {
        quit = true;
    }
    w.LogsFolder = logs;
    ResetQuit();
    return quit;
}

// ---- the fixture ----------------------------------------------------------------------

tobrinka_test::ServerFixture* EngineServerTest::server_ = nullptr;
bool EngineServerTest::up_ = false;

void EngineServerTest::SetUpTestSuite() {
    server_ = new tobrinka_test::ServerFixture();
    up_ = server_->Up();
}

void EngineServerTest::TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    up_ = false;
}

void EngineServerTest::ReplaceServerIfGone() {
    if (server_ && tobrinka_test::ProcessAlive(server_->ServerPid()))
        return;
    TearDownTestSuite();
    tobrinka_test::ForgetDeadServerSockets();
    SetUpTestSuite();
}

void EngineServerTest::SetUp() {
    ASSERT_TRUE(up_) << "the private server did not start\n" << server_->ServerLogText();
    Fresh();
}

void EngineServerTest::TearDown() {
    connection_.reset();
}

ConvWindow& EngineServerTest::W() {
    return server_->Window();
}

std::string EngineServerTest::DataFolder() const {
    return server_->RootPath() + "/Data";
}
std::string EngineServerTest::AttachmentsFolder() const {
    return server_->RootPath() + "/Attachments";
}
std::string EngineServerTest::MainFile() const {
    return DataFolder() + "/Tobrinka.qdb";
}

void EngineServerTest::Fresh() {
    ConvWindow& w = W();
    if (w.MainDB)
        w.MainDB->Close();
    w.MainDB = nullptr;
    ResetEngineState(w);
    ResetQuit();

    if (!connection_)
        connection_ = tobrinka_test::Connect(server_->Port(), "data", Settings::DatabasePassword());
    ASSERT_EQ(PQstatus(connection_.get()), CONNECTION_OK) << PQerrorMessage(connection_.get());
    ASSERT_TRUE(Execute("SET client_min_messages = warning"));
    ASSERT_TRUE(Execute("DROP SCHEMA public CASCADE"));
    ASSERT_TRUE(Execute("CREATE SCHEMA public"));
    ASSERT_TRUE(Execute("SELECT lo_unlink(oid) FROM pg_largeobject_metadata"));

    std::error_code ec;
    fs::remove_all(DataFolder(), ec);
    fs::remove_all(AttachmentsFolder(), ec);
    fs::remove(server_->LogsPath() + "/Conversion_Log.txt", ec);
    fs::create_directories(DataFolder());
    fs::create_directories(AttachmentsFolder());

    w.RootFolder = server_->Root();
    w.LogsFolder = GetFolderItem(server_->LogsPath());
    w.Connect();
    ASSERT_TRUE(w.MainDB->IsConnected()) << server_->LogText();
}

void EngineServerTest::WriteMain(const std::vector<LegacyTable>& tables) {
    WriteLegacyDatabase(MainFile(), tables);
}

void EngineServerTest::WriteAttachments(int number, const std::vector<LegacyTable>& tables) {
    char name[64];
    std::snprintf(name, sizeof name, "/Attachments-%04d.qdb", number);
    WriteLegacyDatabase(AttachmentsFolder() + name, tables);
}

void EngineServerTest::OpenMain() {
    ConvWindow& w = W();
    w.TempDB = std::make_shared<VDatabase>(0);
    w.TempDB->UseEncryptionKey(Settings::LegacyKey(), 2);
    w.TempDB->OpenPath(MainFile());
    ASSERT_TRUE(w.TempDB->IsOpen()) << w.TempDB->ErrString();
}

void EngineServerTest::ConvertMain() {
    W().TempDB = std::make_shared<VDatabase>(0);
    W().ConvertTobrinkaDB(GetFolderItem(DataFolder()));
}

void EngineServerTest::TransferAllTables() {
    OpenMain();
    ConvWindow& w = W();
    for (Int32 i = 1; i <= w.TempDB->TableCount(); ++i) {
        w.CreateTables(i);
        w.TransferContents(i);
    }
}

void EngineServerTest::TransferAttachments() {
    ConvWindow& w = W();
    Ref<FolderItem> folder = w.RootFolder->Child("Attachments");
    const Int32 n = folder->Count();
    w.currentAttDB = 1;
    for (Int32 i = 1; i <= n && !w.StopPass(); ++i) {
        Ref<FolderItem> f = w.FindNextAttDBFile();
        if (f && f->Exists()) {
            w.TempDB = nullptr;
            w.TransferBLOB(f);
            w.TempDB->Close();
        }
    }
}

std::vector<std::vector<std::string>> EngineServerTest::Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    PGresult* r = PQexec(connection_.get(), sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(connection_.get());
    } else {
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.push_back(PQgetisnull(r, i, j)
                                  ? std::string("<null>")
                                  : std::string(PQgetvalue(r, i, j),
                                                static_cast<std::size_t>(PQgetlength(r, i, j))));
            rows.push_back(std::move(row));
        }
    }
    PQclear(r);
    return rows;
}

std::string EngineServerTest::Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

bool EngineServerTest::Execute(const std::string& sql) {
    PGresult* r = PQexec(connection_.get(), sql.c_str());
    const auto status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string EngineServerTest::LargeObject(const std::string& oid) {
    // lo_get answers bytea; its hex text form is decoded here.
    const std::string hex = Value("SELECT encode(lo_get(" + oid + "), 'hex')");
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

long EngineServerTest::LargeObjectCount() {
    return std::stol(Value("SELECT count(*) FROM pg_largeobject_metadata"));
}

std::vector<LogEntry> EngineServerTest::Log() {
    return ParseLog(server_->LogText());
}

// ---- LargeObjectLock ----------------------------------------------------------------------

LargeObjectLock::LargeObjectLock(ConvWindow& w, tobrinka_test::ServerFixture& server,
                                 std::string releaseOn)
    : w_(w), holder_(tobrinka_test::Connect(server.Port(), "data", Settings::DatabasePassword())) {
    if (PQstatus(holder_.get()) != CONNECTION_OK || !Run("BEGIN") ||
        !Run("LOCK TABLE pg_largeobject IN SHARE MODE")) {
        error_ = PQerrorMessage(holder_.get());
        return;
    }
    w_.MainDB->SQLExecute("SET lock_timeout = 1000");
    if (releaseOn.empty())
        return;
    watcher_ = std::thread([this, &server, releaseOn] {
        while (!done_ && server.LogText().find(releaseOn) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Run("COMMIT");
    });
}

LargeObjectLock::~LargeObjectLock() {
    Release();
}

void LargeObjectLock::Release() {
    if (released_ || !Held())
        return;
    released_ = true;
    done_ = true;
    if (watcher_.joinable())
        watcher_.join();
    else
        Run("COMMIT");
    w_.MainDB->SQLExecute("SET lock_timeout = 0");
}

bool LargeObjectLock::Run(const char* sql) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(holder_.get(), sql), PQclear);
    return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
}

} // namespace engine_test
