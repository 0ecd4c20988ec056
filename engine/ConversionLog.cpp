// The conversion log: every failure of the conversion, the server control and the wizard
// ends up as an entry in Logs/Conversion_Log.txt.  The file is opened and closed for each
// entry, so that an entry is on disk when the call returns, also right before a quit.

#include "platform/framework/App.h"
#include "platform/framework/Date.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

void ConvWindow::LogError(const String& method, Int32 errNo, const String& message,
                          const String& detail) {
    ++LogEntryCount;
    String line = "[" + Date().SQLDateTime() + " " + method;
    if (errNo > 0)
        line += " #" + Str(errNo);
    line += "] " + message;

    const Ref<FolderItem> file = LogsFolder ? LogsFolder->Child("Conversion_Log.txt") : nullptr;
    if (!file) {
        // Without a place for the log the conversion cannot be followed up: stop here.
        MsgBox("Die notwendigen Verzeichnisse konnten nicht erstellt werden! Das Programm "
               "wird beendet.");
        Quit(0);
    }

    const bool fresh = !file->Exists();
    const Ref<TextOutputStream> stream = fresh ? file->CreateTextFile() : file->AppendToTextFile();
    if (!stream)
        return; // the entry is lost; the caller goes on
    if (fresh)
        server_detail::GiveToOwnerOf(file, RootFolder);
    stream->WriteLine(line);
    if (!detail.empty())
        stream->WriteLine(detail);
    stream->Close();
}
