// Start-up of Tobrinka Converter: the plug-ins, the application object, the wizard
// window, then the event loop until the application quits.

#include "platform/framework/App.h"
#include "wizard/ConvWindow.h"

#include <QApplication>

// The application object of this program; it adds nothing to the framework's.
class App : public Application {};

int main(int argc, char** argv) {
    QApplication qtApplication(argc, argv);
    Int32 exitCode = 0;
    try {
        LoadPlugins();
        class App application;
        Dispatch([] { ConvWindow::Instance(); });
        // Closed from the desktop or the terminal: a run under way ends as a quit in the
        // middle ends it (server stopped, folder ready for another try), then the program.
        // Inside a modal dialog of a run the quit unwinds that run's handler, which does
        // the same on its way out.
        WatchEndSignals([](Int32 signal) {
            if (HandlerDepth() <= 1)
                ConvWindow::Instance().AbandonRun();
            Quit(128 + signal);
        });
        exitCode = RunEventLoop();
    } catch (const QuitRequest& quit) {
        exitCode = quit.Code();
    }
    return exitCode;
}
