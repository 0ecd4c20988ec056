// Speed and memory of the conversion: a generated legacy store converted into the real
// private server through the engine's steps of the pass, beside loads of the same rows
// with COPY and of the same attachment bytes into a bytea table of the same server.
//
//   bench_engine [records ...]        default: 100000 1000000
//   bench_engine --client <records>
//   bench_engine --digest <records> [<reference file>]
//

// Figures: rows the pass wrote per second of ConvertTobrinkaDB, beside COPY of the same
// rows and beside the same rows as single-row INSERTs with one transaction each, each
// waiting for its answer (what the conversion's one statement and one commit per record
// cost before its inserts were pipelined); attachment MiB per
// second of the attachments loop beside a binary COPY of the same bytes into bytea; the
// peak memory of the converting process; the client's own time per record: the processor
// time of the same pass once more with the inserts and their commits kept from the server,
// so that only the reading of the legacy records and the building of the rows remain
// (--client runs only that).
// Each size runs in a fresh process of its own, so that its peak memory is its own.
//
// --digest converts a generated store of that size, with the cases the conversion logs,
// and prints what the conversion made:
// per table its row count and a digest of its rows, a digest of the bytes of every large
// object in the order they were made, the indexes left behind, and the conversion's log
// without its time stamps.  A column whose values are large object numbers holds the
// digest of each object's bytes instead of the number, so that two conversions that made
// the same objects under other numbers compare equal.  With a reference file (the output
// of an earlier run) the two are compared line by line; the exit status is 1 when they
// differ.

#include "tests/support/ServerFixture.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"

#include <libpq-fe.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long long PeakKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return 0;
}

// Attachments: a fixed set for every size, so the bytes per second compare.
constexpr int kAttachmentDatabases = 4;
constexpr int kEmailsPerDatabase = 250;
constexpr long kAttachmentSize = 64 * 1024;

struct Result {
    long long records = 0;     // rows the pass wrote into the main tables
    double convertSeconds = 0; // ConvertTobrinkaDB
    long long attachmentBytes = 0;
    long long attachments = 0;
    double attachmentSeconds = 0; // the attachments loop
    long long peakKiB = 0;        // of this process, right after the pass
    double copySeconds = 0;       // COPY of the same rows
    double insertSeconds = 0;     // the same rows as single-row INSERTs, one transaction each
    double byteaSeconds = 0;      // COPY of the same attachment bytes into bytea
    long long logEntries = 0;
    double generateSeconds = 0;
    double clientSeconds = 0;    // processor time of ConvertTobrinkaDB once more, nothing sent
    long long clientRecords = 0; // the rows it would have inserted
};

// The target connection with sending switched off for the records: inserts and their
// commits return at once as if the server had taken them.  Everything else (tables, the
// schema changes, large objects) still goes to its database.
class SilentDatabase : public PostgreSQLDatabase {
public:
    void InsertRecord(const String&, const DatabaseRecord&) override {
        ClearError();
        ++inserts;
    }
    // The pass names each row it inserts (by its record number): this is the one it calls.
    void InsertRecord(const String&, const DatabaseRecord&, const String&) override {
        ClearError();
        ++inserts;
    }
    void Commit() override { ClearError(); }
    long long inserts = 0;
};

// Processor time of this process so far (user and system), in seconds.
double ProcessSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool Ok(PGresult* r) {
    const auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string One(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string v = Ok(r) && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    if (!Ok(r))
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    return v;
}

void Exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    if (!Ok(r))
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
}

// COPY ... TO STDOUT into a file (not timed).
void CopyOut(PGconn* c, const std::string& sql, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    PGresult* r = PQexec(c, sql.c_str());
    PQclear(r);
    char* buffer = nullptr;
    int n;
    while ((n = PQgetCopyData(c, &buffer, 0)) > 0) {
        out.write(buffer, n);
        PQfreemem(buffer);
    }
    PQclear(PQgetResult(c));
}

// COPY ... FROM STDIN out of a file, timed.
double CopyIn(PGconn* c, const std::string& sql, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    const auto start = Clock::now();
    PGresult* r = PQexec(c, sql.c_str());
    PQclear(r);
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        if (in.gcount() > 0)
            PQputCopyData(c, chunk.data(), int(in.gcount()));
    }
    PQputCopyEnd(c, nullptr);
    r = PQgetResult(c);
    if (!Ok(r))
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    return Since(start);
}

// One line of COPY's text format as field values (nullptr for \N).
std::vector<std::optional<std::string>> CopyFields(const std::string& line) {
    std::vector<std::optional<std::string>> fields;
    std::string field;
    bool null = false;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t') {
            fields.push_back(null ? std::nullopt : std::optional<std::string>(field));
            field.clear();
            null = false;
            continue;
        }
        if (line[i] != '\\' || i + 1 >= line.size()) {
            field.push_back(line[i]);
            continue;
        }
        const char e = line[++i];
        switch (e) {
        case 'N':
            null = true;
            break;
        case 't':
            field.push_back('\t');
            break;
        case 'n':
            field.push_back('\n');
            break;
        case 'r':
            field.push_back('\r');
            break;
        case 'b':
            field.push_back('\b');
            break;
        case 'f':
            field.push_back('\f');
            break;
        case 'v':
            field.push_back('\v');
            break;
        case 'x': {
            int v = 0, k = 0;
            while (k < 2 && i + 1 < line.size() &&
                   std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                const char h = line[++i];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                  ? h - '0'
                                  : (std::tolower(h) - 'a' + 10));
                ++k;
            }
            field.push_back(char(v));
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0', k = 1;
                while (k < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7') {
                    v = v * 8 + (line[++i] - '0');
                    ++k;
                }
                field.push_back(char(v));
            } else {
                field.push_back(e);
            }
        }
    }
    return fields;
}

// The rows of a COPY text file as prepared single-row INSERTs, each its own transaction
// and each waiting for its answer, timed.
double InsertRows(PGconn* c, const std::string& table, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.empty())
        return 0;
    const std::size_t columns = CopyFields(lines.front()).size();
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (std::size_t i = 1; i <= columns; ++i)
        sql += (i > 1 ? ",$" : "$") + std::to_string(i);
    sql += ")";
    const auto start = Clock::now();
    PQclear(PQprepare(c, "bench_row", sql.c_str(), int(columns), nullptr));
    std::vector<const char*> values(columns);
    for (const std::string& line : lines) {
        const auto fields = CopyFields(line);
        for (std::size_t i = 0; i < columns; ++i)
            values[i] = i < fields.size() && fields[i] ? fields[i]->c_str() : nullptr;
        PGresult* r =
            PQexecPrepared(c, "bench_row", int(columns), values.data(), nullptr, nullptr, 0);
        if (!Ok(r))
            std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
        PQclear(r);
    }
    const double seconds = Since(start);
    PQclear(PQexec(c, "DEALLOCATE bench_row"));
    return seconds;
}

void PutInt(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

// The store, by the generator program (its time in *generateSeconds), then the server up
// and the engine's start of the pass (CreateDB is part of Up); false when a step failed.
bool Prepare(tobrinka_test::ServerFixture& server, long long records,
             double* generateSeconds = nullptr, const std::string& options = std::string()) {
    const auto start = Clock::now();
    const std::string tool =
        std::string(TOBRINKA_BINARY_DIR) + "/tools/make-legacy-store/make-legacy-store";
    const std::string summary = server.Temp().Path() + "/summary.json";
    Shell shell;
    shell.Execute(tool + " --root " + GetFolderItem(server.RootPath())->ShellPath() +
                  " --records " + std::to_string(records) + " --attachment-dbs " +
                  std::to_string(kAttachmentDatabases) + " --emails " +
                  std::to_string(kEmailsPerDatabase) + " --attachment-size " +
                  std::to_string(kAttachmentSize) + " --summary " +
                  GetFolderItem(summary)->ShellPath() + options);
    if (shell.ErrorCode() != 0) {
        std::fprintf(stderr, "make-legacy-store failed: %s\n", shell.Result().c_str());
        return false;
    }
    if (generateSeconds)
        *generateSeconds = Since(start);
    if (!server.Up()) {
        std::fprintf(stderr, "the server did not start\n");
        return false;
    }
    ConvWindow& w = server.Window();
    w.InitValentinaDB();
    w.Connect();
    return true;
}

// The attachments loop of the pass.
void TransferAttachments(ConvWindow& w) {
    Ref<FolderItem> folder = w.RootFolder->Child("Attachments");
    const Int32 n = folder->Count();
    w.currentAttDB = 1;
    for (Int32 i = 1; i <= n; ++i) {
        Ref<FolderItem> f = w.FindNextAttDBFile();
        if (f && f->Exists()) {
            w.TempDB = nullptr;
            w.TransferBLOB(f);
            w.TempDB->Close();
        }
    }
}

// The main database once more, into a database of its own, with the records kept from
// the server: the client's own part of the pass, as the processor time it takes and the
// rows it would have inserted.
void ClientPass(tobrinka_test::ServerFixture& server, Result& result) {
    ConvWindow& w = server.Window();
    Exec(server.Connection(), "CREATE DATABASE client_only");
    auto silent = std::make_shared<SilentDatabase>();
    // The way the run's own connection goes: the run's server takes no TCP connection, only
    // its socket in the run's private folder, with the server account required at its end.
    silent->SetHost(w.RunSocketFolder);
    silent->SetRequirePeer(w.ServerAccountName());
    silent->SetPort(w.dbPortForMultiTobrinka);
    silent->SetDatabaseName("client_only");
    silent->SetUserName("tobrinkaserver");
    silent->SetPassword(Settings::DatabasePassword());
    if (!silent->Connect()) {
        std::fprintf(stderr, "no connection for the client pass: %s\n",
                     silent->ErrorMessage().c_str());
        return;
    }
    Ref<PostgreSQLDatabase> real = w.MainDB;
    w.MainDB = silent;
    w.TempDB = std::make_shared<VDatabase>(0);
    const double start = ProcessSeconds();
    w.ConvertTobrinkaDB(w.RootFolder->Child("Data"));
    result.clientSeconds = ProcessSeconds() - start;
    result.clientRecords = silent->inserts;
    w.MainDB = real;
    silent->Close();
}

// Only the client's own part: quicker, for following it while the code changes.
int RunClient(long long records) {
    tobrinka_test::ServerFixture server;
    if (!Prepare(server, records))
        return 1;
    Result result;
    ClientPass(server, result);
    std::printf("client: %lld rows, %.3f s processor time, %.2f us per record\n",
                result.clientRecords, result.clientSeconds,
                1e6 * result.clientSeconds / double(result.clientRecords));
    return 0;
}

int RunOne(long long records) {
    tobrinka_test::ServerFixture server;
    Result result;
    if (!Prepare(server, records, &result.generateSeconds))
        return 1;

    // The engine's steps of the pass.
    ConvWindow& w = server.Window();
    w.TempDB = std::make_shared<VDatabase>(0);
    auto start = Clock::now();
    w.ConvertTobrinkaDB(w.RootFolder->Child("Data"));
    result.convertSeconds = Since(start);

    start = Clock::now();
    TransferAttachments(w);
    result.attachmentSeconds = Since(start);
    result.peakKiB = PeakKiB();
    result.logEntries = w.LogEntryCount;

    PGconn* c = server.Connection();
    Exec(c, "SET client_min_messages = warning");
    // Rows written by the pass into the main tables, and the same rows by COPY.
    PGresult* tables = PQexec(c, "select table_name from information_schema.tables where "
                                 "table_schema = 'public' order by 1");
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(tables); ++i)
        names.push_back(PQgetvalue(tables, i, 0));
    PQclear(tables);
    const std::string dump = server.Temp().Path() + "/dump";
    for (const std::string& t : names) {
        const std::string q = "\"" + t + "\"";
        result.records += std::atoll(One(c, "select count(*) from " + q).c_str());
        CopyOut(c, "COPY " + q + " TO STDOUT", dump);
        Exec(c, "CREATE TABLE \"copy_" + t + "\" (LIKE " + q + " INCLUDING DEFAULTS)");
        result.copySeconds += CopyIn(c, "COPY \"copy_" + t + "\" FROM STDIN", dump);
        Exec(c, "CREATE TABLE \"row_" + t + "\" (LIKE " + q + " INCLUDING DEFAULTS)");
        result.insertSeconds += InsertRows(c, "\"row_" + t + "\"", dump);
    }

    // The attachment bytes that the attachments loop wrote, into a bytea table by COPY.
    {
        std::string file = std::string("PGCOPY\n\377\r\n\0", 11);
        PutInt(file, 0);
        PutInt(file, 0);
        std::ofstream out(dump, std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
        for (const char* list : {"l_200", "l_201"}) {
            const std::string sql =
                std::string("select lo_get(attid::oid) from ") + list + " where attid > 0";
            PGresult* r = PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
            for (int i = 0; i < PQntuples(r); ++i) {
                std::string row;
                row.push_back(0);
                row.push_back(1);
                PutInt(row, uint32_t(PQgetlength(r, i, 0)));
                out.write(row.data(), std::streamsize(row.size()));
                out.write(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
                result.attachmentBytes += PQgetlength(r, i, 0);
                ++result.attachments;
            }
            PQclear(r);
        }
        out.write("\377\377", 2);
    }
    Exec(c, "CREATE TABLE attachment_bytes (b bytea)");
    result.byteaSeconds = CopyIn(c, "COPY attachment_bytes FROM STDIN (FORMAT binary)", dump);

    ClientPass(server, result);

    std::printf("RESULT %lld %.6f %lld %lld %.6f %lld %.6f %.6f %lld %.3f %.6f %.6f %lld\n",
                result.records, result.convertSeconds, result.attachmentBytes, result.attachments,
                result.attachmentSeconds, result.peakKiB, result.copySeconds, result.byteaSeconds,
                result.logEntries, result.generateSeconds, result.insertSeconds,
                result.clientSeconds, result.clientRecords);
    std::fflush(stdout);
    return 0;
}

// All rows of a query's answer, each row's fields joined by tabs.
std::vector<std::string> Rows(PGconn* c, const std::string& sql) {
    std::vector<std::string> rows;
    PGresult* r = PQexec(c, sql.c_str());
    if (!Ok(r))
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    for (int i = 0; Ok(r) && i < PQntuples(r); ++i) {
        std::string row;
        for (int k = 0; k < PQnfields(r); ++k)
            row += (k ? "\t" : "") + std::string(PQgetvalue(r, i, k));
        rows.push_back(row);
    }
    PQclear(r);
    return rows;
}

std::string Literal(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return quoted + "'";
}

// What the conversion made in the target database, as lines that do not depend on the
// numbers the server gave the large objects.
std::vector<std::string> DatabaseDigest(PGconn* c) {
    std::vector<std::string> lines;
    Exec(c, "SET client_min_messages = warning");
    for (const std::string& table :
         Rows(c, "select table_name from information_schema.tables where table_schema = "
                 "'public' and table_type = 'BASE TABLE' order by 1")) {
        const std::string q = "\"" + table + "\"";
        std::string row; // the row as one text, columns in their order
        for (const std::string& column :
             Rows(c, "select column_name || E'\\t' || data_type from information_schema.columns "
                     "where table_schema = 'public' and table_name = " +
                         Literal(table) + " order by ordinal_position")) {
            const std::string name = column.substr(0, column.find('\t'));
            const std::string type = column.substr(column.find('\t') + 1);
            const std::string col = "\"" + name + "\"";
            const std::string number = "(" + col + " > 0 and " + col + " < 4294967296)";
            std::string value = "coalesce(" + col + "::text, '(null)')";
            // A number column is taken for a large object column when every positive
            // value in it names an existing large object.
            if (type == "integer" || type == "bigint") {
                const std::string counts =
                    One(c, "select count(*) filter (where " + number +
                               ") || '/' || "
                               "count(*) filter (where case when " +
                               number +
                               " then exists (select 1 from pg_largeobject_metadata m where m.oid "
                               "= " +
                               col + "::oid) else false end) from " + q);
                const auto slash = counts.find('/');
                if (slash != std::string::npos && counts.substr(0, slash) != "0" &&
                    counts.substr(0, slash) == counts.substr(slash + 1))
                    value = "case when " + number + " then 'lo:' || md5(lo_get(" + col +
                            "::oid)) else coalesce(" + col + "::text, '(null)') end";
            }
            row += (row.empty() ? "" : " || E'\\t' || ") + value;
        }
        if (row.empty())
            row = "''";
        lines.push_back("table " + table + " " +
                        One(c, "select count(*) || ' ' || coalesce(md5(string_agg(r, E'\\n' "
                               "order by r collate \"C\")), '-') from (select " +
                                   row + " as r from " + q + ") s"));
    }
    lines.push_back("large objects " +
                    One(c, "select count(*) || ' ' || coalesce(md5(string_agg(md5(lo_get(oid)), "
                           "',' order by oid)), '-') from pg_largeobject_metadata"));
    for (const std::string& index :
         Rows(c, "select indexname from pg_indexes where schemaname = 'public' order by 1"))
        lines.push_back("index " + index);
    return lines;
}

// The log entries written since `offset`, without their time stamps.
std::vector<std::string> LogLines(const std::string& log, std::size_t offset) {
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> lines;
    std::istringstream in(offset < log.size() ? log.substr(offset) : std::string());
    for (std::string line; std::getline(in, line);)
        lines.push_back("log " + std::regex_replace(line, stamp, "["));
    return lines;
}

int RunDigest(long long records, const char* reference) {
    tobrinka_test::ServerFixture server;
    // With the cases the conversion logs, so that the log has entries to compare.
    if (!Prepare(server, records, nullptr, " --problem-cases"))
        return 1;
    ConvWindow& w = server.Window();
    const std::size_t logStart = server.LogText().size(); // entries of the start stay out
    w.TempDB = std::make_shared<VDatabase>(0);
    w.ConvertTobrinkaDB(w.RootFolder->Child("Data"));
    TransferAttachments(w);

    std::vector<std::string> lines = DatabaseDigest(server.Connection());
    for (std::string& line : LogLines(server.LogText(), logStart))
        lines.push_back(std::move(line));
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    if (!reference)
        return 0;

    std::ifstream in(reference);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", reference);
        return 2;
    }
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        expected.push_back(line);
    int differences = 0;
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        const std::string* a = i < expected.size() ? &expected[i] : nullptr;
        const std::string* b = i < lines.size() ? &lines[i] : nullptr;
        if (a && b && *a == *b)
            continue;
        ++differences;
        std::fprintf(stderr, "line %zu:\n  reference: %s\n  this run:  %s\n", i + 1,
                     a ? a->c_str() : "(none)", b ? b->c_str() : "(none)");
    }
    if (differences)
        std::fprintf(stderr, "%d lines differ from %s\n", differences, reference);
    else
        std::fprintf(stderr, "identical to %s\n", reference);
    return differences ? 1 : 0;
}

bool RunChild(const char* self, long long records, Result& r) {
    const std::string cmd = std::string(self) + " --one " + std::to_string(records);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char line[1024];
    bool ok = false;
    while (std::fgets(line, sizeof line, p))
        if (std::strncmp(line, "RESULT ", 7) == 0)
            ok = std::sscanf(line + 7, "%lld %lf %lld %lld %lf %lld %lf %lf %lld %lf %lf %lf %lld",
                             &r.records, &r.convertSeconds, &r.attachmentBytes, &r.attachments,
                             &r.attachmentSeconds, &r.peakKiB, &r.copySeconds, &r.byteaSeconds,
                             &r.logEntries, &r.generateSeconds, &r.insertSeconds, &r.clientSeconds,
                             &r.clientRecords) == 13;
    return ::pclose(p) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0)
        return RunOne(std::atoll(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--client") == 0)
        return RunClient(std::atoll(argv[2]));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--digest") == 0)
        return RunDigest(std::atoll(argv[2]), argc == 4 ? argv[3] : nullptr);

    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};

    std::printf("%9s %9s %8s %9s %6s %9s %6s %8s %7s %8s %6s %8s %5s %9s\n", "records", "rows",
                "rows/s", "COPY/s", "ratio", "INSERT/s", "ratio", "att MiB", "MiB/s", "bytea/s",
                "ratio", "peak MiB", "log", "client us");
    std::vector<Result> results;
    for (long long size : sizes) {
        Result r;
        if (!RunChild(argv[0], size, r)) {
            std::fprintf(stderr, "the run with %lld records failed\n", size);
            return 1;
        }
        const double mib = double(r.attachmentBytes) / (1024.0 * 1024.0);
        const double rows = double(r.records) / r.convertSeconds;
        const double copy = double(r.records) / r.copySeconds;
        const double single = double(r.records) / r.insertSeconds;
        const double att = mib / r.attachmentSeconds;
        const double bytea = mib / r.byteaSeconds;
        // The client's own processor time per record, with sending switched off.
        const double clientMicros = 1e6 * r.clientSeconds / double(r.clientRecords);
        std::printf("%9lld %9lld %8.0f %9.0f %5.1f%% %9.0f %5.1f%% %8.1f %7.1f %8.1f %5.1f%% "
                    "%8.1f %5lld %9.2f\n",
                    size, r.records, rows, copy, 100.0 * rows / copy, single, 100.0 * rows / single,
                    mib, att, bytea, 100.0 * att / bytea, double(r.peakKiB) / 1024.0, r.logEntries,
                    clientMicros);
        std::fflush(stdout);
        results.push_back(r);
    }
    if (results.size() >= 2)
        std::printf("peak memory, largest against smallest size: %+.1f%%\n",
                    100.0 *
                        (double(results.back().peakKiB) / double(results.front().peakKiB) - 1.0));
    return 0;
}
