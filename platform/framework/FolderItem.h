#pragma once
// Files and folders.  A FolderItem names a place in the file system, whether or not
// something is there; operations report failure through LastErrorCode() (0 = none) or
// by giving none, never by throwing.

#include "platform/framework/Types.h"

#include <cerrno>
#include <cstdio>
#include <memory>

class TextInputStream;
class TextOutputStream;
class BinaryStream;

// LastErrorCode of a stream or a copy refused because a named pipe, a socket or a device
// stands where a file belongs: such an item is never opened to wait on, only refused.  The
// system gives the same code for a socket, and for a pipe that cannot be opened at once.
inline constexpr Int32 kNotARegularFile = ENXIO;

class FolderItem : public std::enable_shared_from_this<FolderItem> {
public:
    // An item for an absolute path; use GetFolderItem for outside texts.
    explicit FolderItem(const String& absolutePath);

    // Links are followed, as a user expects: a link to a missing item or a loop of links
    // does not exist.
    Boolean Exists() const;
    Boolean Directory() const;
    // Why an item that is there cannot be used as a folder (folder True: one whose
    // entries can be listed) or as a file (one that can be opened for reading): the
    // item's path, ": " and the system's text for the failure (a broken link, a loop of
    // links, no permission, the wrong kind: a file is a regular file, never a named pipe,
    // a socket or a device).  Empty when nothing is wrong, and when nothing at all is
    // there.
    String Problem(Boolean folder) const;
    // The last path element.
    String Name() const;
    // Renames the item in its folder; fails (LastErrorCode) when an item of the new name
    // is already there or the name holds a "/".
    void SetName(const String& name);
    // The absolute POSIX path.
    String NativePath() const;
    // The path for a shell command line: every character that is special to the shell
    // (blank, quotes, $, `, \, ;, &, |, <, >, (, ), *, ?, [, ], {, }, ~, #, !, =, %, line
    // breaks and other controls) preceded by a backslash; a line break is quoted as '\n'
    // because a backslash before it would vanish.  Safe to write unquoted into a command.
    String ShellPath() const;
    // The folder that holds this item; none for the root.
    Ref<FolderItem> Parent() const;
    // An item named `name` inside this item when this item is an existing folder (the
    // child itself need not exist); none otherwise, and none for an empty name or a name
    // holding "/" or one of "." and "..".
    Ref<FolderItem> Child(const String& name) const;
    // Number of entries of a folder (0 for anything else); Item(1..Count) in name order.
    Int32 Count() const;
    Ref<FolderItem> Item(Int32 index) const;
    // Size of a file in bytes (0 when missing).
    Int64 Length() const;

    void CreateAsFolder();
    // Deletes a file or an empty folder.
    void Delete();
    // Copies this file into `folder` under the same name; fails when such an item exists.
    // A file is refused as the streams refuse it.
    void CopyFileTo(const Ref<FolderItem>& folder);
    // Opens the item with the desktop's handler (through the machine seam).
    void Launch() const;

    // Streams; none when the file cannot be opened or created.  Only a regular file is
    // opened (links followed): a named pipe, a socket or a device is refused at once with
    // kNotARegularFile, never waited on, and a folder with EISDIR.
    Ref<TextInputStream> OpenAsTextFile() const;
    // Creates the file, emptying an existing one.
    Ref<TextOutputStream> CreateTextFile() const;
    // Opens for writing at the end; creates a missing file.
    Ref<TextOutputStream> AppendToTextFile() const;
    Ref<BinaryStream> OpenAsBinaryFile(Boolean readWrite = False) const;
    Ref<BinaryStream> CreateBinaryFile() const;

    // errno of the last failed operation on this item, 0 after a success.
    Int32 LastErrorCode() const { return lastError_; }

private:
    String path_;
    mutable Int32 lastError_ = 0;
};

// A path text to an item.  An absolute path names that place; a relative one (a bare
// name) lies in the folder that holds the application folder.  None for an empty text or
// a path whose folder does not exist.
Ref<FolderItem> GetFolderItem(const String& path);

// The well-known folders, through the machine seam (App.h).  None when the root is
// unset.
namespace SpecialFolder {
Ref<FolderItem> Desktop();     // XDG desktop folder
Ref<FolderItem> Documents();   // XDG documents folder
Ref<FolderItem> Preferences(); // $XDG_CONFIG_HOME, else $HOME/.config
Ref<FolderItem> UserLibrary(); // $XDG_DATA_HOME, else $HOME/.local/share
Ref<FolderItem> Etc();         // /etc
// The application folder: <app>, holding bin/, Resources/ and Plugins/.
Ref<FolderItem> ApplicationFolder();
} // namespace SpecialFolder

namespace framework_detail {
struct FileCloser {
    void operator()(std::FILE* f) const noexcept;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
} // namespace framework_detail

// Reads a text file line by line or at once.  Texts come as they are stored (UTF-8 here).
class TextInputStream {
public:
    explicit TextInputStream(framework_detail::FilePtr file);
    // The next line without its line end (LF or CR LF); the empty text at the end.
    String ReadLine();
    // Everything from the current place to the end.
    String ReadAll();
    Boolean EOF() const;
    void Close();

private:
    framework_detail::FilePtr file_;
    bool eof_ = false;
};

class TextOutputStream {
public:
    explicit TextOutputStream(framework_detail::FilePtr file);
    // Writes the text and the stream's line end (LF).
    void WriteLine(const String& text);
    void Write(const String& text);
    void Close();
    String Delimiter = "\n";

private:
    framework_detail::FilePtr file_;
};

class BinaryStream {
public:
    explicit BinaryStream(framework_detail::FilePtr file);
    // Up to `count` bytes from the current position; fewer at the end.
    String Read(Int64 count);
    void Write(const String& bytes);
    Int64 Length() const;
    Int64 Position() const;
    void SetPosition(Int64 position);
    Boolean EOF() const;
    void Close();

private:
    framework_detail::FilePtr file_;
};
