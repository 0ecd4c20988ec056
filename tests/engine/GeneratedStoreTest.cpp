// A whole store from the generator, through the engine steps of the pass, against the
// generator's own account of what it wrote.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"
#include "tools/make-legacy-store/LegacyStore.h"
#include "wizard/ConvWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>

#include <filesystem>
#include <map>

using namespace engine_test;

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST_F(EngineServerTest, GeneratedStoreConvertsAsItsSummarySays) {
    // The default store converts whole; the problem cases each give their one entry.
    for (const bool withF7 : {true, false}) {
        const bool problems = !withF7;
        SCOPED_TRACE(withF7 ? "with f_7AAAAAAAA" : "without f_7AAAAAAAA, with problem cases");
        Fresh();
        std::filesystem::remove_all(DataFolder());
        std::filesystem::remove_all(AttachmentsFolder());
        legacy_store::Options options;
        options.root = Server().RootPath();
        options.seed = withF7 ? 11 : 12;
        options.records = 300;
        options.attachmentDatabases = 3;
        options.emailsPerDatabase = 5;
        options.withF7 = withF7;
        options.problemCases = problems;
        options.key = Settings::LegacyKey();
        const legacy_store::Result generated = legacy_store::Generate(options);
        ASSERT_TRUE(generated.ok) << generated.error;
        const QJsonObject summary =
            QJsonDocument::fromJson(QByteArray::fromStdString(generated.summary)).object();

        // The engine steps of the pass, on a database "data" made afresh.
        ConvWindow& w = W();
        w.MainDB->Close();
        connection_.reset();
        {
            auto admin =
                tobrinka_test::Connect(Server().Port(), "postgres", Settings::DatabasePassword());
            PQclear(PQexec(admin.get(), "DROP DATABASE data WITH (FORCE)"));
        }
        w.InitValentinaDB();
        w.CreateDB();
        w.Connect();
        connection_ = tobrinka_test::Connect(Server().Port(), "data", Settings::DatabasePassword());
        w.TempDB = std::make_shared<VDatabase>(0);
        w.ConvertTobrinkaDB(w.RootFolder->Child("Data"));
        TransferAttachments();

        // Each record is a row of its table or an entry of the log.
        const auto log = Log();
        if (problems)
            EXPECT_THAT(Tags(log),
                        ::testing::ElementsAre("dbSaveContents", "Conv268to270.1 #3", "SelectBLOB"))
                << Server().LogText();
        else
            EXPECT_THAT(log, ::testing::IsEmpty()) << Server().LogText();
        std::map<std::string, long> lost;
        // "Tabelle: <name>, RecID <n>"
        for (const auto& e : log)
            if (e.tag == "Conv268to270.1" || e.tag == "TransferContents 6") {
                const std::string table = e.detail.substr(std::string("Tabelle: ").size());
                ++lost[Lower(table.substr(0, table.find(", RecID ")))];
            }
        long mails = 0;
        long attachments = 0;
        for (const QJsonValue& v : summary["main"].toObject()["tables"].toArray()) {
            const QJsonObject t = v.toObject();
            const std::string name = t["name"].toString().toStdString();
            const long records = t["records"].toInt();
            const long expected =
                t.contains("kept") && name.rfind("L_", 0) == 0 ? t["kept"].toInt() : records;
            if (name == "EMAIL") {
                mails = records;
                EXPECT_EQ(Value("select count(*) from email"), "0");
                continue;
            }
            if (name == "ATTACHMENT") {
                attachments = records;
                continue;
            }
            if (records == 0) {
                EXPECT_EQ(Value("select count(*) from information_schema.tables where "
                                "table_name = '" +
                                Lower(name) + "'"),
                          "0")
                    << name;
                continue;
            }
            std::string target = name == "L_268_12" ? "l_270hjmqctccyqlqckq" : Lower(name);
            long rows = std::stol(Value("select count(*) from \"" + target + "\""));
            if (name == "MAXID") {
                // Three id tables and the new list added, the old list's row removed.
                EXPECT_EQ(rows, records + 3 + 1 - 1);
                continue;
            }
            EXPECT_EQ(rows + lost[target], expected) << name;
        }
        EXPECT_EQ(std::stol(Value("select count(*) from attachment")) + lost["attachment"],
                  attachments + mails);

        // Every EMAIL of the attachments databases is linked to its own list row.
        std::map<std::string, long> links;
        for (const QJsonValue& v : summary["attachments"].toArray()) {
            const QJsonObject links_ = v.toObject()["links"].toObject();
            for (auto it = links_.begin(); it != links_.end(); ++it)
                links[Lower(it.key().toStdString())] += it.value().toInt();
        }
        ASSERT_FALSE(links.empty());
        for (const auto& [table, count] : links) {
            EXPECT_EQ(std::stol(Value("select count(*) from " + table + " where attid > 0")), count)
                << table;
            EXPECT_EQ(Value("select count(*) from " + table + " where attid < 0"), "0");
        }
        long linked = 0;
        for (const auto& [table, count] : links)
            linked += count;
        // Main-database attachments with bytes, pictures and linked attachments: every
        // large object is referenced exactly once.
        EXPECT_GE(LargeObjectCount(), linked);
    }
}
