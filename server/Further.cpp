// Server operations the wizard's flow does not reach: a test for a server on the data
// directory, a configuration reload, a login role, the last line of a text, and the user
// management entry points that do nothing.

#include "wizard/ConvWindow.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "server/ServerSupport.h"

#include <algorithm>
#include <cctype>

using namespace server_detail;

namespace {

Boolean IsProcessId(const String& text) {
    return !text.empty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A text as an SQL string literal (standard conforming strings: only the quote doubles).
String QuoteLiteral(const String& text) {
    return "'" + ReplaceAll(text, "'", "''") + "'";
}

} // namespace

Boolean ConvWindow::CheckForPostmasterPID() {
    Ref<FolderItem> lockFile = DatabaseFolder ? DatabaseFolder->Child("postmaster.pid") : nullptr;
    if (!lockFile || !lockFile->Exists())
        return False;
    ConvShell = std::make_shared<Shell>();
    Ref<TextInputStream> in = lockFile->OpenAsTextFile();
    if (!in)
        return False;
    const String pid = in->ReadLine();
    // The first line goes onto a command line: only a process number may.
    if (!IsProcessId(pid)) {
        in->Close();
        return False;
    }
    ConvShell->Execute("ps " + pid);
    // ps prints its heading, and a second line only for a process that exists.
    if (CountOutputLines(ConvShell->Result()) > 1) {
        const String dataDirectory = in->ReadLine();
        if (dataDirectory == DatabaseFolder->NativePath()) {
            in->Close();
            return True;
        }
    }
    in->Close();
    return False;
}

void ConvWindow::pg_ctl_reload() {
    Shell shell;
    const String account = AccountOption(ServerUid, ServerGid);
    shell.Execute(PostgresFolderPath + "pg_ctl reload " + (account.empty() ? "" : account + " ") +
                  "-U " + kRole + " --pgdata " + ShellPathOf(DatabaseFolder));
}

void ConvWindow::dbCreateRole(const String& role, const String& options, const String& password) {
    if (!MainDB)
        return;
    // The name and the password are quoted, so that neither can change the statement;
    // the options are the caller's SQL words.  The password travels already hashed: a
    // statement the server refuses is written to its log, and the clear text must not be.
    String statement = "create role " + PostgreSQLDatabase::QuoteIdent(role);
    if (!password.empty()) {
        const String hashed = MainDB->EncryptPassword(password, role);
        if (hashed.empty())
            return;
        statement += " with login encrypted password " + QuoteLiteral(hashed);
    }
    if (!options.empty())
        statement += " " + options;
    MainDB->SQLExecute(statement);
}

String ConvWindow::GetLastLine(const String& text) {
    // The text after the last line end, whichever line end the text uses.
    const size_t end = text.find_last_of("\r\n");
    const String last = end == String::npos ? text : text.substr(end + 1);
    LogError("Aktuelle Zeile", 0, last, "");
    return last;
}

Boolean ConvWindow::dbAuthUsersChk(const String& /*user*/) {
    return False;
}

Boolean ConvWindow::dbAuthChkFile() {
    return False;
}

Boolean ConvWindow::dbAuthMethChk() {
    return False;
}

void ConvWindow::dbAuthStart() {}

void ConvWindow::dbAuthUsersMng(const String& /*user*/) {}
