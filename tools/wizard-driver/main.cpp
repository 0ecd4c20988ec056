// wizard-driver: runs the converter's wizard window as a user would and reports.
//
//   wizard-driver [--pictures DIR] [--time-limit SECONDS] [--app PROGRAM]
//                 [--server-answer-limit SECONDS]
//
// The user's folders are those of the environment (HOME, XDG_*): point HOME at a private
// home whose Desktop holds "MusterDB" to convert that store.  --app names the converter's
// program file, whose application folder holds the server programs and templates
// (default: the one of this build).  --server-answer-limit shortens how long the converter
// waits on a database server or a program that gives no sign of work (two minutes), for
// tests of those waits.
// Exit status 0 when the finished page was reached and
// the wizard ended normally; 1 otherwise, also when the time limit ran out (the report
// says so).

#include "platform/framework/App.h"
#include "platform/framework/Descriptors.h"
#include "platform/framework/Shell.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/ConvWindow.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: wizard-driver [--pictures DIR] [--time-limit SECONDS] [--app PROGRAM]\n"
                 "                     [--server-answer-limit SECONDS]\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    // As the converter itself does, before Qt opens anything.
    CloseInheritedDescriptors();
    // As the program does: the run takes nothing from libpq's variables of the caller.
    ForgetLibpqVariables();
    wizard_driver::Options options;
    String app = TOBRINKA_APP_DIR "/bin/TobrinkaConverter";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--pictures")
            options.picturesFolder = argv[++i];
        else if (arg == "--time-limit")
            options.timeLimitSeconds = std::atof(argv[++i]);
        else if (arg == "--app")
            app = argv[++i];
        else if (arg == "--server-answer-limit")
            PostgreSQLDatabase::SetAnswerLimit(
                std::chrono::milliseconds(static_cast<long long>(std::atof(argv[++i]) * 1000)));
        else
            return Usage();
    }

    QApplication qtApplication(argc, argv);
    Machine::Current().ExecutablePath = app;
    // The last resort: a wizard that never returns to its event loop (a command that hangs)
    // cannot take the give-up; a minute after the limit the driver ends all the same.
    std::thread([limit = options.timeLimitSeconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(limit + 60));
        std::fprintf(stdout, "Time limit reached:  the wizard did not answer; the driver ends "
                             "without it\n");
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
    wizard_driver::Report report;
    try {
        LoadPlugins();
        Application application;
        // Like the program: a signal ends a run under way cleanly.
        ConvWindow::EndRunsOnSignals();
        report = wizard_driver::Drive(options);
    } catch (const QuitRequest& quit) {
        report.exitCode = quit.Code();
    }
    std::fputs(wizard_driver::FormatReport(report).c_str(), stdout);
    return report.finished && !report.timedOut && report.exitCode == 0 ? 0 : 1;
}
