// Writes the seed corpus of the legacy engine fuzzer into a folder: small stores made by
// the legacy writer as plain images (first byte 1), and the first of them also encrypted
// with the settings' key (first byte 0), each behind a statement text (LegacyFuzz.cpp has
// the layout).  Small on purpose: every page of a seed is a page the fuzzer mutates.  One
// encrypted seed is enough: its mutations mostly stop at a page checksum, and each costs
// a key derivation.

#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace {

namespace fs = std::filesystem;
using V = VWriterValue;

String ImageBytes(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 10));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return String(data.constData(), std::size_t(data.size()));
}

using Filler = std::function<bool(VDatabaseWriter&)>;

bool Values(VDatabaseWriter& w) {
    return w.CreateTable("NOTE", {{"D", "date"},
                                  {"TM", "time"},
                                  {"DT", "DateTime"},
                                  {"B", "boolean"},
                                  {"L", "long"},
                                  {"U", "Unsigned long"},
                                  {"R", "double"},
                                  {"S", "VarChar"}}) &&
           w.Insert("NOTE",
                    {V::Date(2004, 5, 17), V::Time(8, 5, 9), V::DateTime(1999, 11, 30, 0, 0, 0),
                     V::Bool(true), V::Integer(-42), V::Integer(4220000007LL), V::Real(1.5),
                     V::Text(String("Gr\xC3\xBC\xC3\x9F\x65") + '\0' + "\"x\"")}) &&
           w.Insert("NOTE", {V::Null(), V::Null(), V::Text("2004-13-99"), V::Integer(2),
                             V::Text("INF"), V::Integer(std::numeric_limits<Int64>::min()),
                             V::Real(-std::numeric_limits<double>::infinity()), V::Text("")}) &&
           w.CreateTable("L_268_12", {{"DOCID", "long"}, {"DELETED", "bool"}, {"F_1", "date"}}) &&
           w.Insert("L_268_12", {V::Integer(7), V::Bool(false), V::Date(2008, 3, 7)}) &&
           w.Insert("L_268_12", {V::Integer(8), V::Bool(true), V::Null()});
}

bool Blobs(VDatabaseWriter& w) {
    return w.CreateTable("EMAIL", {{"LIST", "VarChar"}, {"SOURCE", "blob"}, {"PIC", "picture"}}) &&
           w.Insert("EMAIL", {V::Text("200"), V::Blob("abc"), V::Blob(ImageBytes("PNG", 3, 2))}) &&
           w.Insert("EMAIL", {V::Null(), V::Blob(""), V::Blob(ImageBytes("BMP", 2, 2))}) &&
           w.Insert("EMAIL", {V::Text("5"), V::Null(), V::Blob("not a picture")}) &&
           w.CreateTable("ATTACHMENT", {{"IMG", "pict"}, {"NAME", "VarChar"}}) &&
           w.Insert("ATTACHMENT", {V::Blob(ImageBytes("JPEG", 2, 2)), V::Text("j")});
}

bool Names(VDatabaseWriter& w) {
    return w.CreateTable("odd \"name\" \xC3\xA4", {{"a b", "long long"}, {"A_B", "VarChar"}}) &&
           w.Insert("odd \"name\" \xC3\xA4", {V::Integer(1), V::Text("x")}) &&
           w.CreateTable("empty", {{"X", "long"}}) && w.CreateTable("Zeta", {{"A", "sound"}}) &&
           w.Insert("Zeta", {V::Real(0.1)});
}

// Records longer than a page run on in overflow pages, and blobs come between fields: the
// pages where a damaged disk hides a record's rest.
bool Overflow(VDatabaseWriter& w) {
    if (!w.CreateTable(
            "L_7", {{"DOCID", "long"}, {"BODY", "text"}, {"SOURCE", "blob"}, {"DELETED", "bool"}}))
        return false;
    for (int i = 1; i <= 6; ++i)
        if (!w.Insert("L_7", {V::Integer(i), V::Text(String(1500 + 300 * i, char('a' + i))),
                              V::Blob(String(900, char(i))), V::Bool(i == 3)}))
            return false;
    return true;
}

bool Empty(VDatabaseWriter&) {
    return true;
}

void Write(const fs::path& path, char road, const String& text, const String& file) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << road << char(text.size()) << file << text;
}

String ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    const fs::path scratch = folder / ".scratch.qdb";

    struct Seed {
        const char* name;
        Filler fill;
        String text;
        bool alsoEncrypted;
    };
    const Seed seeds[] = {
        {"values", Values, "select ** from NOTE", true},
        {"blobs", Blobs, "SELECT ** FROM email;", false},
        {"names", Names, "select ** from \"odd \"\"name\"\" \xC3\xA4\"", false},
        {"overflow", Overflow, "select ** from L_7 where DELETED='0'", true},
        {"empty", Empty, "SET PROPERTY WarningMode TO FALSE", false},
    };
    const String key = Settings::LegacyKey();
    for (const Seed& seed : seeds) {
        for (const bool encrypted : {false, true}) {
            if (encrypted && !seed.alsoEncrypted)
                continue;
            std::error_code ec;
            fs::remove(scratch, ec);
            VDatabaseWriter w;
            if (!w.Create(scratch.string(), encrypted ? key : String()) || !seed.fill(w)) {
                std::fprintf(stderr, "%s: %s\n", seed.name, w.ErrString().c_str());
                return 1;
            }
            w.Close();
            const String name = String(seed.name) + (encrypted ? "-encrypted" : "-plain");
            const String file = ReadAll(scratch);
            Write(folder / name, encrypted ? '\0' : '\1', seed.text, file);
            // The same store with one page in its middle damaged, as a failing disk leaves
            // it: the reads past it are the ones a conversion must survive.
            constexpr std::size_t kPage = 1024;
            if (file.size() >= 4 * kPage) {
                String damaged = file;
                const std::size_t page = file.size() / kPage / 2;
                for (std::size_t i = 100; i < 400; ++i)
                    damaged[page * kPage + i] = char(i * 37);
                Write(folder / (name + "-damaged"), encrypted ? '\0' : '\1', seed.text, damaged);
            }
        }
    }
    std::error_code ec;
    fs::remove(scratch, ec);
    return 0;
}
