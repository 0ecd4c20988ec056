#include "tools/wizard-driver/WizardDriver.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"
#include "wizard/SysctlWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace wizard_driver {

namespace {

using Clock = std::chrono::steady_clock;

const char* PageName(Int32 page) {
    switch (page) {
    case 0:
        return "welcome";
    case 1:
        return "folder";
    case 2:
        return "progress";
    case 3:
        return "finished";
    default:
        return "page";
    }
}

// Everything the driver keeps while the wizard runs.
class Pilot {
public:
    Pilot(const Options& options, Report& report) : options_(options), report_(report) {}

    void Save(QWidget* widget, const String& name) {
        if (options_.picturesFolder.empty() || widget == nullptr)
            return;
        QDir().mkpath(QString::fromStdString(options_.picturesFolder));
        const String path = options_.picturesFolder + "/" + name + ".png";
        if (widget->grab().save(QString::fromStdString(path), "PNG")) {
            // A page seen twice keeps its latest picture under one name.
            if (saved_.insert(path).second)
                report_.pictures.push_back(path);
        }
    }

    void PageShown(ConvWindow& w) {
        const Int32 page = w.mPagePanel->Value();
        report_.pagesSeen.push_back(page);
        Save(w.Widget(), "page-" + std::to_string(page) + "-" + PageName(page));
        if (page == 3) {
            report_.finished = True;
            report_.finishedTitle = w.StaticText112111->Text();
            report_.finishedText = w.ErrTx111->Text();
        }
    }

    // One look at the screen, every 50 ms.
    void Tick(ConvWindow& w) {
        if (QuitPending())
            return;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            Answer(modal);
            return;
        }
        if (busy_)
            return; // a press of ours is still running its handler
        if (!w.Visible())
            return; // the wizard is busy with the kernel check
        const Int32 page = w.mPagePanel->Value();
        if (page == 2 && !progressSeen_) {
            // The page as it waits for the server, rather than before the server starts.
            progressSeen_ = True;
            Save(w.Widget(), "page-2-progress");
        }
        switch (page) {
        case 0:
            Press(*w.NextButton);
            break;
        case 1:
            if (w.StartButton->Visible() && !startPressed_) {
                startPressed_ = True;
                // A notice beside the start (an earlier run set aside, for one) is part of
                // what the user was told.
                report_.folderNotice = w.ErrTx->Text();
                Press(*w.StartButton);
            } else {
                // Nothing to convert, or the start was refused (the page says why): leave
                // as a user would.
                Save(w.Widget(), "page-1-folder-left");
                report_.dialogs.push_back("folder page: " + w.ErrTx->Text());
                Press(*w.CancelButton1);
            }
            break;
        case 3:
            if (options_.pressEnd)
                Press(*w.EndButton);
            else
                Dispatch([] { Quit(0); });
            break;
        default:
            break;
        }
    }

    void Start() { start_ = Clock::now(); }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // The time is up: whatever the wizard is doing, the run ends as a failed one (its
    // server stopped) and the wizard quits.
    void GiveUp(ConvWindow& w) {
        if (QuitPending())
            return;
        report_.timedOut = True;
        Dispatch([&w] {
            w.AbandonRun();
            Quit(2);
        });
    }

private:
    // The click runs after this tick has returned: a dialog that the click opens waits in
    // a nested event loop, and Qt fires no timer again while its own tick still runs, so
    // the ticks that answer dialogs must not be the ones that clicked.
    void Press(Button& button) {
        busy_ = True;
        Button* target = &button;
        QTimer::singleShot(0, [this, target] {
            struct Clear {
                Boolean& flag;
                ~Clear() { flag = False; }
            } clear{busy_};
            if (!QuitPending())
                Click(*target);
        });
    }

    void Answer(QWidget* modal) {
        if (SysctlWindow::Exists() && SysctlWindow::Instance().Widget() == modal) {
            // Never let a driven run restart the machine.
            Save(modal, "dialog-restart");
            report_.dialogs.push_back("restart dialog: Abbrechen");
            Click(*SysctlWindow::Instance().CancelButton1);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Save(modal, "dialog-message-" + std::to_string(report_.dialogs.size() + 1));
            report_.dialogs.push_back("message box: " + box->text().toStdString());
            box->accept();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            report_.dialogs.push_back("dialog: " + dialog->windowTitle().toStdString() +
                                      ": cancelled");
            dialog->reject();
            return;
        }
        report_.dialogs.push_back("window: " + modal->windowTitle().toStdString() + ": closed");
        modal->close();
    }

    const Options& options_;
    Report& report_;
    Clock::time_point start_ = Clock::now();
    Boolean busy_ = False;
    Boolean progressSeen_ = False;
    Boolean startPressed_ = False;
    std::set<String> saved_;
};

// Waits on a thread of its own until the time is up, then posts `action` to the event
// thread; Stop (or the end of the object) ends the wait.
class Watchdog {
public:
    Watchdog(double seconds, std::function<void()> action) {
        thread_ = std::thread([this, seconds, action = std::move(action)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!stop_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return stopped_; }))
                QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection);
        });
    }
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace

void Click(Button& button) {
    QWidget* widget = button.Widget();
    const QPoint middle(widget->width() / 2, widget->height() / 2);
    QTest::mouseMove(widget, middle);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, middle);
}

Report Drive(const Options& options) {
    Report report;
    Dispatch([] { ConvWindow::Instance(); });
    if (QuitPending()) {
        report.exitCode = QuitCode();
        return report;
    }
    ConvWindow& w = ConvWindow::Instance();
    const Int64 entriesBefore = w.LogEntryCount;

    Pilot pilot(options, report);
    pilot.PageShown(w);

    // Every page change the wizard makes, seen right after its own handler.
    std::function<void()> pageHandler = w.mPagePanel->Change;
    w.mPagePanel->Change = [&] {
        if (pageHandler)
            pageHandler();
        pilot.PageShown(w);
    };

    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] { pilot.Tick(w); });
    pilot.Start();
    timer.start();
    // The time limit is kept by a thread of its own, outside every event loop: when the
    // time is up it hands the give-up to whichever loop runs then, a dialog's included.
    Watchdog watchdog(options.timeLimitSeconds, [&] { pilot.GiveUp(w); });
    report.exitCode = RunEventLoop();
    watchdog.Stop();
    timer.stop();
    w.mPagePanel->Change = pageHandler;

    report.seconds = pilot.Seconds();
    report.logEntries = w.LogEntryCount - entriesBefore;
    if (w.RootFolder)
        report.legacyRoot = w.RootFolder->NativePath();
    return report;
}

String FormatReport(const Report& r) {
    String pages;
    for (Int32 p : r.pagesSeen)
        pages += (pages.empty() ? "" : " ") + std::to_string(p) + " (" + PageName(p) + ")";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    String out;
    out +=
        "Legacy root:         " + (r.legacyRoot.empty() ? String("(none)") : r.legacyRoot) + "\n";
    out += "Pages seen:          " + pages + "\n";
    out += "Log entries written: " + std::to_string(r.logEntries) + "\n";
    out += "Seconds:             " + String(seconds) + "\n";
    if (!r.folderNotice.empty())
        out += "Folder page notice:  " + r.folderNotice + "\n";
    if (r.finished) {
        out += "Finished page:       " + r.finishedTitle + "\n";
        // The page's lines (and those of log entries shown on it) as lines of the report,
        // indented under the title.
        String text;
        for (const char c : r.finishedText)
            text += c == '\r' || c == '\n' ? String("\n                     ") : String(1, c);
        out += "Finished text:       " + text + "\n";
    }
    for (const String& d : r.dialogs)
        out += "Answered:            " + d + "\n";
    if (r.timedOut)
        out += "Time limit reached:  the driver gave up\n";
    out += "Exit code:           " + std::to_string(r.exitCode) + "\n";
    return out;
}

} // namespace wizard_driver
