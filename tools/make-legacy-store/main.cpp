// make-legacy-store: writes a legacy root folder for tests, demonstrations and
// benchmarks.  The files are keyed with the legacy encryption key of the settings
// (TOBRINKA_LEGACY_KEY, else settings.ini of the config folder that HOME or
// XDG_CONFIG_HOME name, else the built-in key), as the converter run with the same
// environment reads it; the key is never taken from the command line, where other users
// could read it.

#include "platform/settings/Settings.h"
#include "tools/make-legacy-store/LegacyStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

const char* const kUsage = R"(Usage: make-legacy-store --root <folder> [options]

Writes a legacy root folder: Data/Tobrinka.qdb and the marker Data/s.vdb,
Attachments/Attachments-0001.qdb, -0003.qdb, -0004.qdb, ... (number 2 left out)
and Attachments/Info.txt.  The folder must not hold "Data" or "Attachments" yet.
The files are keyed with the converter's legacy key: TOBRINKA_LEGACY_KEY, else
LegacyKey in tobrinka-converter/settings.ini of $XDG_CONFIG_HOME (else
$HOME/.config), else the built-in key.

Options:
  --root <folder>           the legacy root folder (created when missing)
  --seed <n>                seed of every value (default 1)
  --records <n>             extra records of the large tables NOTE and L_200
                            together (default 400)
  --attachment-dbs <n>      number of attachments databases (default 3)
  --emails <n>              EMAIL records per attachments database (default 4)
  --attachment-size <bytes> mean size of an attachment (default 4096)
  --without-f7              L_268_12 without the field f_7AAAAAAAA
  --problem-cases           also the cases the conversion logs: an unreadable
                            picture in ACCOUNT, an item of L_268_12 whose date the
                            server refuses, and a second attachment for an already
                            linked list row (in the last attachments database)
  --preferences <folder>    also write <folder>/Tobrinka Preferences/
                            TobrinkaPreferences.qpre naming the root in "datalocation"
  --summary <file>          write the JSON summary there ("-": standard output,
                            the default)
  --help                    this text

The summary lists per main table (in creation order) its record count and, for
tables with a DELETED field, the records with DELETED 0 ("kept"); per attachments
database its file, number, EMAIL count, attachment bytes, empty attachments and
the number of EMAIL records that link to each list table.
)";

bool ParseNumber(const char* text, long long& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // image format plug-ins are found through it

    legacy_store::Options options;
    std::string summaryPath = "-";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "make-legacy-store: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](const char* name) -> long long {
            long long n = 0;
            if (!ParseNumber(value(name), n)) {
                std::cerr << "make-legacy-store: " << name << " needs a whole number >= 0\n";
                std::exit(2);
            }
            return n;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--root") {
            options.root = value("--root");
        } else if (arg == "--seed") {
            options.seed = UInt64(number("--seed"));
        } else if (arg == "--records") {
            options.records = number("--records");
        } else if (arg == "--attachment-dbs") {
            options.attachmentDatabases = Int32(std::min(number("--attachment-dbs"), 9998LL));
        } else if (arg == "--emails") {
            options.emailsPerDatabase = Int32(std::min(number("--emails"), 1000000LL));
        } else if (arg == "--attachment-size") {
            options.attachmentSize = number("--attachment-size");
        } else if (arg == "--without-f7") {
            options.withF7 = False;
        } else if (arg == "--problem-cases") {
            options.problemCases = True;
        } else if (arg == "--preferences") {
            options.preferences = value("--preferences");
        } else if (arg == "--summary") {
            summaryPath = value("--summary");
        } else {
            std::cerr << "make-legacy-store: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (options.root.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // A key the settings cannot give as written would make a store no converter opens.
    if (const String problem = Settings::Problem(); !problem.empty()) {
        std::cerr << "make-legacy-store: " << problem << "\n";
        return 1;
    }
    options.key = Settings::LegacyKey();

    const legacy_store::Result result = legacy_store::Generate(options);
    if (!result.ok) {
        std::cerr << "make-legacy-store: " << result.error << "\n";
        return 1;
    }
    if (summaryPath == "-") {
        std::cout << result.summary;
    } else {
        std::ofstream out(summaryPath, std::ios::trunc);
        out << result.summary;
        if (!out) {
            std::cerr << "make-legacy-store: cannot write " << summaryPath << "\n";
            return 1;
        }
    }
    return 0;
}
