// The window's event handlers: the order of the whole conversion, from "Weiter" to
// "Beenden".  The buttons' captions and icons are constants of the window.

#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/Flow.h"
#include "wizard/MediumStatic.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds& WaitLimit() {
    static std::chrono::milliseconds limit{120000};
    return limit;
}

// When the start button set the server timer going.
Clock::time_point& WaitStart() {
    static Clock::time_point start;
    return start;
}

// A quit in the middle of a run (a fatal condition, a dialog's cancel) must not leave the
// server running or the folder blocked: the run is ended as a failed one on the way out.
// A run that did not finish never ends the program with status 0.
template <class Step> void EndingTheRunOnQuit(ConvWindow& w, Step&& step) {
    try {
        step();
    } catch (const QuitRequest& quit) {
        const bool underWay = w.RunActive;
        w.AbandonRun();
        if (underWay && quit.Code() == 0)
            throw QuitRequest(1);
        throw;
    } catch (...) {
        // Whatever ends the program here, the run's server does not outlive it.
        w.AbandonRun();
        throw;
    }
}

} // namespace

namespace WizardFlow {
std::chrono::milliseconds ServerWaitLimit() {
    return WaitLimit();
}
void SetServerWaitLimit(std::chrono::milliseconds limit) {
    WaitLimit() = limit;
}
} // namespace WizardFlow

void ConvWindow::WinInitDBTimer_Action() {}

void ConvWindow::OpenDBTimer_Action() {
    EndingTheRunOnQuit(*this, [this] {
        StopPass();
        if (dbIsRunning()) {
            OpenDBTimer->SetMode(0);
            PassLogStart = LogEntryCount;
            Run();
            // A signal that came during the pass ends the run here at the latest: the
            // conversion must not be marked finished after the program was told to end.
            StopPass();
            StopDB();
            return;
        }
        if (Clock::now() - WaitStart() >= WaitLimit()) {
            // The server never came up: give up, so the user gets a page with a way out.
            OpenDBTimer->SetMode(0);
            EndProbeFailures();
            LogError("OpenDBTimer", 0, "Der Datenbank-Server antwortet nicht.", "");
            MarkRunFailed("Der Datenbank-Server antwortet nicht.");
            StopDB();
        }
    });
}

void ConvWindow::FileCopiedTimer_Action() {
    EndingTheRunOnQuit(*this, [this] {
        FileCopiedTimer->SetMode(0);
        Reboot();
        Quit(0);
    });
}

void ConvWindow::InitPWTimer_Action() {
    // Nothing starts this timer; it answers initdb's password prompts on a shell that
    // would run initdb interactively.
    if (!ConvShell)
        return;
    if (GetLastLine(ConvShell->Result()) == "Enter new superuser password: " ||
        GetLastLine(ConvShell->Result()) == "Enter it again: ") {
        ConvShell->Write(Settings::DatabasePassword());
        InitPWTimer->SetMode(0);
        StartDB();
        WaitStart() = Clock::now();
        OpenDBTimer->SetMode(2);
    }
}

void ConvWindow::mPagePanel_Change() {
    if (mPagePanel->Value() == 1) {
        FindRootFolder();
        if (const String notice = RootFolderNotice(); !notice.empty()) {
            StartButton->SetVisible(False);
            ErrTx->SetText(notice);
        }
    }
    PreStart();
    // The finished page comes after the server's stop: the run ends here, after the
    // preparation, so that nothing makes "Database" again once a failed run has taken it
    // away.
    if (mPagePanel->Value() == 3)
        EndRun();
}

String ConvWindow::NextButton_WordID() {
    return "Weiter";
}

Int32 ConvWindow::NextButton_IconID() {
    return 51;
}

void ConvWindow::NextButton_Action() {
    mPagePanel->SetValue(1);
}

String ConvWindow::CancelButton_WordID() {
    return "Abbrechen";
}

Int32 ConvWindow::CancelButton_IconID() {
    return 34;
}

void ConvWindow::CancelButton_Action() {
    Quit(0);
}

String ConvWindow::SelectDBButton_WordID() {
    return "Anderen Ordner wählen";
}

void ConvWindow::SelectDBButton_Action() {
    FindRootF();
    SelectDBButton->Refresh(True);
    OpenPt2();
}

void ConvWindow::RootFolderTx_MouseEnter() {
    RootFolderTx->SetUnderline(True);
}

void ConvWindow::RootFolderTx_MouseExit() {
    RootFolderTx->SetUnderline(False);
}

Boolean ConvWindow::RootFolderTx_MouseDown(Int32 /*x*/, Int32 /*y*/) {
    // Claim the press so that the release comes here too.
    return True;
}

void ConvWindow::RootFolderTx_MouseUp(Int32 /*x*/, Int32 /*y*/) {
    if (RootFolder)
        RootFolder->Launch();
}

String ConvWindow::StartButton_WordID() {
    return "Konvertierung starten";
}

Int32 ConvWindow::StartButton_IconID() {
    return 32;
}

void ConvWindow::StartButton_Action() {
    // The settings are read here, as the account that runs the converter and before
    // anything is done as the folder's owner, and the run uses what was read here.
    // Settings that cannot be taken as written stop the run before anything is made; the
    // button stays, for a second try once the file is mended (read anew then).
    if (const String problem = Settings::Load(); !problem.empty()) {
        ErrTx->SetText(Settings::FolderOpenToOthers()
                           ? "Der Ordner von settings.ini ist für andere beschreibbar; die "
                             "Konvertierung wird nicht gestartet."
                       : Settings::OpenToOthers()
                           ? "Die Datei settings.ini ist nicht nur für Sie lesbar; die "
                             "Konvertierung wird nicht gestartet."
                           : "Die Datei settings.ini ist fehlerhaft; die Konvertierung wird "
                             "nicht gestartet.");
        MsgBox(problem + "\r\rDie Konvertierung wird nicht gestartet.");
        return;
    }
    // One converter per folder, and only into a "Database" that is free.
    if (!BeginRun())
        return;
    EndingTheRunOnQuit(*this, [this] {
        mPagePanel->SetValue(2);
        // The next steps hold the event loop; the progress page must be on view before them.
        Refresh(True);
        InitDB();
        StopPass(); // a signal that came meanwhile ends the run here
        if (RunFailed) {
            EndRunAtOnce();
            return;
        }
        CheckConfFile();
        StartDB();
        StopPass();
        // A failure marked during the start ends the run here, not after the wait.
        if (RunFailed) {
            EndRunAtOnce();
            return;
        }
        WaitStart() = Clock::now();
        OpenDBTimer->SetMode(2);
    });
}

String ConvWindow::CancelButton1_WordID() {
    return "Abbrechen";
}

Int32 ConvWindow::CancelButton1_IconID() {
    return 34;
}

void ConvWindow::CancelButton1_Action() {
    Quit(0);
}

String ConvWindow::EndButton_WordID() {
    return "Beenden";
}

Int32 ConvWindow::EndButton_IconID() {
    return 32;
}

void ConvWindow::EndButton_Action() {
    // A conversion that failed does not end the program as a success.
    Quit(RunFailed ? 1 : 0);
}
