#include "platform/framework/FolderItem.h"

#include "platform/framework/HeldFolder.h"

#include "platform/framework/App.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/framework/UniqueFd.h"

namespace fs = std::filesystem;
using framework_detail::FilePtr;

namespace {
constexpr int kEnd = -1; // what getc gives at the end
}

void framework_detail::FileCloser::operator()(std::FILE* f) const noexcept {
    if (f)
        std::fclose(f);
}

namespace {

// A path without "." and ".." elements and without a trailing slash.
String Normalize(const String& path) {
    String p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// Items are looked at through links as the user laid them, but never through a magic link
// of /proc (see held::OpenNoMagic): the program's own descriptors are nobody's way in.
bool LExists(const String& path) {
    int error = 0;
    return held::OpenNoMagic(AT_FDCWD, path, O_PATH | O_NOFOLLOW, 0, error).Valid();
}

int Stat(const String& path, struct stat& st) {
    errno = held::StatNoMagic(path, st);
    return errno == 0 ? 0 : -1;
}

bool IsFolder(const String& path) {
    struct stat st {};
    return Stat(path, st) == 0 && S_ISDIR(st.st_mode);
}

int ErrorOf(const std::error_code& ec) {
    return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

int RefusalOf(mode_t mode) {
    return S_ISDIR(mode) ? EISDIR : kNotARegularFile;
}

// Opens a regular file, links followed, and gives its descriptor in blocking mode.  An open
// of a named pipe waits for the other end and one of a device may act on it, so anything
// but a regular file is refused before the open, and once more on the open descriptor in
// case it was put there in between.  `flags` never hold O_TRUNC: a file is emptied only
// once it is known to be one.
UniqueFd OpenRegular(const String& path, int flags, Int32& error) {
    struct stat st {};
    if (Stat(path, st) == 0 && !S_ISREG(st.st_mode)) {
        error = RefusalOf(st.st_mode);
        return UniqueFd();
    }
    int e = 0;
    UniqueFd fd = held::OpenRegularAt(AT_FDCWD, path, flags, 0666, e);
    error = e;
    return fd;
}

FilePtr OpenStream(const String& path, int flags, bool empty, const char* mode, Int32& error) {
    UniqueFd fd = OpenRegular(path, flags, error);
    if (!fd.Valid())
        return nullptr;
    if (empty && ::ftruncate(fd.Get(), 0) != 0) {
        error = errno;
        return nullptr;
    }
    FilePtr file(::fdopen(fd.Get(), mode));
    if (!file) {
        error = errno;
        return nullptr;
    }
    fd.Release();
    error = 0;
    return file;
}

// Writes all bytes, also after a write that took only part of them; 0 or the errno.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Copies a regular file to a new file `target`, which must not exist (O_EXCL: nothing that
// appears under the name is written through); the copy gets the file's permissions.  A
// copy that fails is taken away again.  0 or the errno.
Int32 CopyRegular(const String& path, const String& target) {
    Int32 error = 0;
    const UniqueFd from = OpenRegular(path, O_RDONLY, error);
    if (!from.Valid())
        return error;
    struct stat st {};
    if (::fstat(from.Get(), &st) != 0)
        return errno;
    UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!to.Valid())
        return errno;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(from.Get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0)
            error = errno == EINTR ? 0 : errno;
        else
            error = WriteAll(to.Get(), buffer, static_cast<size_t>(n));
    }
    if (error == 0 && ::fchmod(to.Get(), st.st_mode & 07777) != 0)
        error = errno;
    if (!to.Close() && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(target.c_str());
    return error;
}

bool IsShellSpecial(unsigned char c) {
    if (c >= 0x80)
        return false; // bytes of UTF-8 characters mean nothing to the shell
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return false;
    switch (c) {
    case '/':
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case ':':
    case '@':
        return false;
    default:
        return true;
    }
}

Ref<FolderItem> ExistingFolderOrNone(const String& path) {
    if (path.empty() || !IsFolder(path))
        return nullptr;
    return std::make_shared<FolderItem>(Normalize(path));
}

} // namespace

FolderItem::FolderItem(const String& absolutePath) : path_(Normalize(absolutePath)) {}

Boolean FolderItem::Exists() const {
    struct stat st {};
    return Stat(path_, st) == 0;
}

String FolderItem::Problem(Boolean folder) const {
    const auto problem = [this](int err) { return path_ + ": " + std::strerror(err); };
    struct stat st {};
    if (Stat(path_, st) != 0) {
        const int err = errno;
        return LExists(path_) || err != ENOENT ? problem(err) : String();
    }
    if (folder) {
        if (!S_ISDIR(st.st_mode))
            return problem(ENOTDIR);
        int error = 0;
        const UniqueFd dir = held::OpenFolder(path_, error);
        return dir.Valid() ? String() : problem(error);
    }
    if (S_ISDIR(st.st_mode))
        return problem(EISDIR);
    if (!S_ISREG(st.st_mode))
        return path_ + ": Not a regular file (" + held::KindOf(st.st_mode) + ")";
    // Non-blocking: should a named pipe have taken the file's place meanwhile, this open
    // must not wait for its other end.
    int error = 0;
    const UniqueFd fd = held::OpenNoMagic(AT_FDCWD, path_, O_RDONLY | O_NONBLOCK, 0, error);
    return fd.Valid() ? String() : problem(error);
}

Boolean FolderItem::Directory() const {
    return IsFolder(path_);
}

String FolderItem::Name() const {
    if (path_ == "/")
        return String();
    return fs::path(path_).filename().string();
}

void FolderItem::SetName(const String& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != String::npos) {
        lastError_ = EINVAL;
        return;
    }
    const String target = Normalize((fs::path(path_).parent_path() / name).string());
    if (target == path_) {
        lastError_ = 0;
        return;
    }
    // A rename never replaces another item: that would lose its data silently.
    if (LExists(target)) {
        lastError_ = EEXIST;
        return;
    }
    std::error_code ec;
    fs::rename(path_, target, ec);
    lastError_ = ErrorOf(ec);
    if (!ec)
        path_ = target;
}

String FolderItem::NativePath() const {
    return path_;
}

String FolderItem::ShellPath() const {
    String out;
    out.reserve(path_.size() * 2);
    for (const char ch : path_) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "'\n'"; // a backslash before a line break would join the lines
        else if (IsShellSpecial(c))
            out += '\\', out += ch;
        else
            out += ch;
    }
    return out;
}

Ref<FolderItem> FolderItem::Parent() const {
    if (path_ == "/" || path_.empty())
        return nullptr;
    return std::make_shared<FolderItem>(fs::path(path_).parent_path().string());
}

Ref<FolderItem> FolderItem::Child(const String& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != String::npos)
        return nullptr;
    if (!Directory())
        return nullptr;
    return std::make_shared<FolderItem>(path_ == "/" ? "/" + name : path_ + "/" + name);
}

namespace {
std::vector<String> Entries(const String& path) {
    std::vector<String> names;
    int error = 0;
    // What could be read of a folder that fails part-way is what it shows.
    if (const UniqueFd folder = held::OpenFolder(path, error); folder.Valid())
        held::Names(folder.Get(), names, error);
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

Int32 FolderItem::Count() const {
    if (!Directory())
        return 0;
    return static_cast<Int32>(Entries(path_).size());
}

Ref<FolderItem> FolderItem::Item(Int32 index) const {
    if (!Directory() || index < 1)
        return nullptr;
    const auto names = Entries(path_);
    if (static_cast<size_t>(index) > names.size())
        return nullptr;
    return std::make_shared<FolderItem>(path_ + "/" + names[static_cast<size_t>(index) - 1]);
}

Int64 FolderItem::Length() const {
    struct stat st {};
    if (Stat(path_, st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<Int64>(st.st_size);
}

void FolderItem::CreateAsFolder() {
    lastError_ = ::mkdir(path_.c_str(), 0777) == 0 ? 0 : errno;
}

void FolderItem::Delete() {
    lastError_ = ::remove(path_.c_str()) == 0 ? 0 : errno;
}

void FolderItem::CopyFileTo(const Ref<FolderItem>& folder) {
    if (!folder || !folder->Directory()) {
        lastError_ = ENOTDIR;
        return;
    }
    if (!Exists()) {
        lastError_ = ENOENT;
        return;
    }
    const String target = folder->NativePath() + "/" + Name();
    if (LExists(target)) {
        lastError_ = EEXIST;
        return;
    }
    if (Directory()) {
        std::error_code ec;
        fs::copy(path_, target, fs::copy_options::recursive, ec);
        lastError_ = ErrorOf(ec);
        return;
    }
    lastError_ = CopyRegular(path_, target);
}

void FolderItem::Launch() const {
    auto& launch = Machine::Current().Launch;
    lastError_ = (launch && launch(path_)) ? 0 : EIO;
}

Ref<TextInputStream> FolderItem::OpenAsTextFile() const {
    if (Directory()) {
        lastError_ = EISDIR;
        return nullptr;
    }
    auto file = OpenStream(path_, O_RDONLY, false, "rb", lastError_);
    return file ? std::make_shared<TextInputStream>(std::move(file)) : nullptr;
}

Ref<TextOutputStream> FolderItem::CreateTextFile() const {
    auto file = OpenStream(path_, O_WRONLY | O_CREAT, true, "wb", lastError_);
    return file ? std::make_shared<TextOutputStream>(std::move(file)) : nullptr;
}

Ref<TextOutputStream> FolderItem::AppendToTextFile() const {
    auto file = OpenStream(path_, O_WRONLY | O_CREAT | O_APPEND, false, "ab", lastError_);
    return file ? std::make_shared<TextOutputStream>(std::move(file)) : nullptr;
}

Ref<BinaryStream> FolderItem::OpenAsBinaryFile(Boolean readWrite) const {
    if (Directory()) {
        lastError_ = EISDIR;
        return nullptr;
    }
    auto file = OpenStream(path_, readWrite ? O_RDWR : O_RDONLY, false, readWrite ? "r+b" : "rb",
                           lastError_);
    return file ? std::make_shared<BinaryStream>(std::move(file)) : nullptr;
}

Ref<BinaryStream> FolderItem::CreateBinaryFile() const {
    auto file = OpenStream(path_, O_RDWR | O_CREAT, true, "w+b", lastError_);
    return file ? std::make_shared<BinaryStream>(std::move(file)) : nullptr;
}

// ---- GetFolderItem and SpecialFolder -------------------------------------------------

Ref<FolderItem> GetFolderItem(const String& path) {
    if (path.empty() || path.find('\0') != String::npos)
        return nullptr;
    String absolute = path;
    if (path[0] != '/') {
        // A bare name lies next to the application folder.
        const auto app = SpecialFolder::ApplicationFolder();
        const auto base = app ? app->Parent() : nullptr;
        if (!base)
            return nullptr;
        absolute = base->NativePath() + "/" + path;
    }
    absolute = Normalize(absolute);
    if (absolute != "/" && !IsFolder(fs::path(absolute).parent_path().string()))
        return nullptr;
    return std::make_shared<FolderItem>(absolute);
}

namespace SpecialFolder {
Ref<FolderItem> Desktop() {
    return ExistingFolderOrNone(Machine::Current().DesktopRoot);
}
Ref<FolderItem> Documents() {
    return ExistingFolderOrNone(Machine::Current().DocumentsRoot);
}
Ref<FolderItem> Preferences() {
    return ExistingFolderOrNone(Machine::Current().PreferencesRoot);
}
Ref<FolderItem> UserLibrary() {
    return ExistingFolderOrNone(Machine::Current().LibraryRoot);
}
Ref<FolderItem> Etc() {
    return ExistingFolderOrNone(Machine::Current().EtcRoot);
}
Ref<FolderItem> ApplicationFolder() {
    const auto exe = App().ExecutableFile();
    const auto bin = exe ? exe->Parent() : nullptr;
    return bin ? bin->Parent() : nullptr;
}
} // namespace SpecialFolder

// ---- streams -------------------------------------------------------------------------

TextInputStream::TextInputStream(FilePtr file) : file_(std::move(file)) {}

String TextInputStream::ReadLine() {
    String line;
    if (!file_)
        return line;
    int c;
    while ((c = std::getc(file_.get())) != kEnd) {
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

String TextInputStream::ReadAll() {
    String all;
    if (!file_)
        return all;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0)
        all.append(buffer, n);
    return all;
}

Boolean TextInputStream::EOF() const {
    if (!file_)
        return True;
    const int c = std::getc(file_.get());
    if (c == kEnd)
        return True;
    std::ungetc(c, file_.get());
    return False;
}

void TextInputStream::Close() {
    file_.reset();
}

TextOutputStream::TextOutputStream(FilePtr file) : file_(std::move(file)) {}

void TextOutputStream::WriteLine(const String& text) {
    Write(text);
    Write(Delimiter);
}

void TextOutputStream::Write(const String& text) {
    if (file_ && !text.empty())
        std::fwrite(text.data(), 1, text.size(), file_.get());
}

void TextOutputStream::Close() {
    file_.reset();
}

BinaryStream::BinaryStream(FilePtr file) : file_(std::move(file)) {}

String BinaryStream::Read(Int64 count) {
    String out;
    if (!file_ || count <= 0)
        return out;
    ::fseeko(file_.get(), ::ftello(file_.get()), SEEK_SET); // allows a switch from writing
    out.resize(static_cast<size_t>(std::min<Int64>(count, std::max<Int64>(Length(), 0))));
    const size_t n = std::fread(out.data(), 1, out.size(), file_.get());
    out.resize(n);
    return out;
}

void BinaryStream::Write(const String& bytes) {
    if (!file_ || bytes.empty())
        return;
    ::fseeko(file_.get(), ::ftello(file_.get()), SEEK_SET); // allows a switch from reading
    std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
}

Int64 BinaryStream::Length() const {
    if (!file_)
        return 0;
    std::fflush(file_.get());
    struct stat st {};
    if (::fstat(::fileno(file_.get()), &st) != 0)
        return 0;
    return static_cast<Int64>(st.st_size);
}

Int64 BinaryStream::Position() const {
    return file_ ? ::ftello(file_.get()) : 0;
}

void BinaryStream::SetPosition(Int64 position) {
    if (file_)
        ::fseeko(file_.get(), position, SEEK_SET);
}

Boolean BinaryStream::EOF() const {
    return !file_ || Position() >= Length();
}

void BinaryStream::Close() {
    file_.reset();
}
