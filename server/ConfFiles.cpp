// The server's configuration files in the data directory: the templates from Resources,
// the chosen port while the conversion runs, and 9977 again at its end.  The data
// directory belongs to the account that runs the server, which may lay anything there: its
// files are reached only through the held "Database", never through a link, and with that
// account's rights alone.  A link or anything but a plain file where one of them belongs
// fails the run.  The templates are the program's own and are read with its own rights
// before that: the server account may not be able to reach the application folder at all
// (installed in root's home), and only their text goes into "Database".

#include "wizard/ConvWindow.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Text.h"
#include "server/ServerSupport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <unistd.h>

using namespace server_detail;

namespace {

const String kConf = "postgresql.conf";
const String kOld = "postgresql_old.conf";
const String kNew = "postgresql_new.conf";
const String kHba = "pg_hba.conf";

// The data directory as the run holds it, with what the operations do in it.
class ConfFolder {
public:
    explicit ConfFolder(const ConvWindow& w) : w_(w), fd_(w.DatabaseFd.Get()) {}

    // Without the held data directory there is nothing to configure: the run's start has
    // failed before.  Otherwise every name is a plain file or nothing; the first that is
    // not fails the run, before anything is changed.
    bool Usable(std::initializer_list<String> names) {
        if (fd_ < 0)
            return false;
        for (const String& name : names) {
            const held::Item item = held::Inspect(fd_, name);
            if (item.kind == held::Kind::File ||
                (item.kind == held::Kind::Missing && item.error == 0))
                continue;
            Refuse(name, item.kind == held::Kind::Link     ? ELOOP
                         : item.kind == held::Kind::Folder ? EISDIR
                         : item.kind == held::Kind::Other  ? ENXIO
                                                           : item.error);
            return false;
        }
        return true;
    }

    bool Holds(const String& name) const {
        return held::Inspect(fd_, name).kind != held::Kind::Missing;
    }

    void Delete(const String& name) const { ::unlinkat(fd_, name.c_str(), 0); }

    void Rename(const String& from, const String& to) const { held::RenameChild(fd_, from, to); }

    // The file for reading; none when it cannot be opened (a link or other item that took
    // its place meanwhile fails the run).
    Ref<TextInputStream> Read(const String& name) {
        return Stream<TextInputStream>(name, O_RDONLY, "r");
    }

    // A new file, or one emptied; none when it cannot be made.
    Ref<TextOutputStream> Create(const String& name) {
        return Stream<TextOutputStream>(name, O_WRONLY | O_CREAT, "w");
    }

    // The whole text of a file; empty when it cannot be read.
    String ReadWhole(const String& name) {
        Ref<TextInputStream> in = Read(name);
        if (!in)
            return String();
        String text = in->ReadAll();
        in->Close();
        return text;
    }

    // The template read before (ReadTemplates) written in under its name, unless an item
    // of that name is there; nothing when Resources has no such template.
    void CopyTemplate(const String& name) {
        const auto found = templates_.find(name);
        if (found == templates_.end() || !found->second.present)
            return;
        if (const UniqueFd fd = Open(name, O_WRONLY | O_CREAT | O_EXCL); fd.Valid())
            held::AppendAll(fd.Get(), found->second.text);
    }

    // The templates `names` of Resources, read with this program's own rights: called
    // before the server account's rights are taken up.  One that is there but cannot be
    // read fails the run, and nothing is changed.
    void ReadTemplates(std::initializer_list<String> names) {
        for (const String& name : names) {
            ProgramFile file = ReadTemplate(w_.ResourcesFolder, name);
            if (!file.problem.empty() && refusal_.empty()) {
                refusal_ = file.problem;
                where_ = w_.ResourcesFolder->NativePath() + "/" + name;
            }
            templates_[name] = std::move(file);
        }
    }

    // Whether a file was refused: nothing more is done.
    bool Refused() const { return !refusal_.empty(); }

    // What was refused, in the log's words, and the file's path; then the run fails.  Told
    // once the server account's rights are put away: the log is written with the
    // folder owner's.
    void Report(ConvWindow& w, const char* tag) const {
        if (refusal_.empty())
            return;
        w.LogError(tag, 0, refusal_, where_);
        w.MarkRunFailed(refusal_);
    }

private:
    // The plain file `name`, never through a link; a link or other item in its place
    // fails the run.
    UniqueFd Open(const String& name, int flags) {
        int error = 0;
        UniqueFd fd = held::OpenChildFile(fd_, name, flags, 0600, error);
        if (!fd.Valid() && (error == ELOOP || error == ENXIO || error == EISDIR))
            Refuse(name, error);
        return fd;
    }

    template <class S> Ref<S> Stream(const String& name, int flags, const char* mode) {
        UniqueFd fd = Open(name, flags);
        if (!fd.Valid())
            return nullptr;
        // Emptied only once it is known to be a plain file.
        if ((flags & O_CREAT) != 0 && ::ftruncate(fd.Get(), 0) != 0)
            return nullptr;
        framework_detail::FilePtr file(::fdopen(fd.Get(), mode));
        if (!file)
            return nullptr;
        fd.Release();
        return std::make_shared<S>(std::move(file));
    }

    void Refuse(const String& name, int error) {
        const String shown = "\"Database/" + name + "\"";
        String message;
        if (error == ELOOP)
            message = "Die Konfigurationsdatei " + shown +
                      " ist ein Verweis (symbolischer Link) auf einen anderen Ort.";
        else if (error == EISDIR || error == ENXIO)
            message = "Die Konfigurationsdatei " + shown + " ist keine normale Datei.";
        else
            message = "Die Konfigurationsdatei " + shown + " kann nicht geprüft werden (" +
                      held::ErrorText(error) + ").";
        message += " Sie wurde weder gelesen noch geschrieben.";
        if (refusal_.empty()) {
            refusal_ = message;
            where_ = w_.DatabaseFolder ? w_.DatabaseFolder->NativePath() + "/" + name : name;
        }
    }

    const ConvWindow& w_;
    int fd_;
    String refusal_;
    String where_;
    std::map<String, ProgramFile> templates_;
};

// A configuration left over from an interrupted run is put back first.
void RestoreOld(const ConfFolder& data) {
    if (data.Holds(kOld)) {
        data.Delete(kConf);
        data.Rename(kOld, kConf);
    }
}

// `work` on the data directory as the server account, with the templates `templates`
// read before, then what it refused told.
template <class Work>
void InDataDirectory(ConvWindow& w, const char* tag, std::initializer_list<String> templates,
                     Work&& work) {
    ConfFolder data(w);
    data.ReadTemplates(templates);
    if (!data.Refused()) {
        // The data directory is the server account's: nothing in it is done with more
        // rights.
        held::ActingAs owner(w.ServerUid, w.ServerGid);
        work(data);
    }
    data.Report(w, tag);
}

} // namespace

void ConvWindow::CheckConfFile() {
    InDataDirectory(*this, "CheckConfFile", {kConf}, [](ConfFolder& data) {
        if (!data.Usable({kConf}))
            return;
        if (data.Holds(kConf))
            data.Delete(kConf);
        data.CopyTemplate(kConf);
    });
}

void ConvWindow::ModifyPostgresConf() {
    InDataDirectory(*this, "ModifyPostgresConf", {kConf}, [this](ConfFolder& data) {
        if (!data.Usable({kOld, kConf}))
            return;
        RestoreOld(data);
        if (!data.Holds(kConf)) {
            data.CopyTemplate(kConf);
            return;
        }
        String text = data.ReadWhole(kConf);
        // A file with comments is initdb's, not the template: take the template instead.
        if (InStr(text, "#") > 0) {
            data.Delete(kConf);
            data.CopyTemplate(kConf);
            text = data.ReadWhole(kConf);
        }
        if (data.Refused())
            return;
        text =
            ReplaceAll(text, "port = " + Str(kFirstPort), "port = " + Str(dbPortForMultiTobrinka));
        data.Rename(kConf, kOld);
        if (Ref<TextOutputStream> out = data.Create(kConf)) {
            out->Write(text);
            out->Close();
        }
    });
}

void ConvWindow::ModPG_HBA() {
    InDataDirectory(*this, "ModPG_HBA", {kHba}, [](ConfFolder& data) {
        if (!data.Usable({kHba}))
            return;
        if (data.Holds(kHba))
            data.Delete(kHba);
        data.CopyTemplate(kHba);
    });
}

void ConvWindow::ResetConfFile() {
    InDataDirectory(*this, "ResetConfFile", {}, [](ConfFolder& data) {
        if (!data.Usable({kOld, kConf, kNew}))
            return;
        RestoreOld(data);
        Ref<TextInputStream> in = data.Read(kConf);
        if (!in)
            return;
        String first = in->ReadLine();
        if (!TextEquals(::Left(first, 4), "port"))
            return;
        const String portLine = "port = " + Str(kFirstPort);
        if (TextEquals(ReplaceAll(first, "\r", ""), portLine))
            return;

        data.Delete(kNew);
        Ref<TextOutputStream> out = data.Create(kNew);
        if (!out)
            return;
        out->Write(portLine + "\r\n");
        while (!in->EOF())
            out->Write(in->ReadLine() + "\r\n");
        out->Close();
        in->Close();
        data.Delete(kConf);
        data.Rename(kNew, kConf);
    });
}
