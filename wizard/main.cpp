// Start-up of Tobrinka Converter: the descriptors it was started with closed, the
// plug-ins, the application object, the wizard window, then the event loop until the
// application quits.

#include "platform/framework/App.h"
#include "platform/framework/Descriptors.h"
#include "platform/framework/Shell.h"
#include "wizard/ConvWindow.h"

#include <QApplication>

// The application object of this program; it adds nothing to the framework's.
class App : public Application {};

int main(int argc, char** argv) {
    // Before Qt opens anything: what we were started with is handed on to nobody.
    CloseInheritedDescriptors();
    // Where the run's connections and programs go is the run's own to say: no PGHOSTADDR,
    // PGSERVICE or other libpq variable of the caller's may send them elsewhere.  Before
    // anything else, while this is the only thread.
    ForgetLibpqVariables();
    QApplication qtApplication(argc, argv);
    Int32 exitCode = 0;
    try {
        LoadPlugins();
        class App application;
        Dispatch([] { ConvWindow::Instance(); });
        ConvWindow::EndRunsOnSignals();
        exitCode = RunEventLoop();
    } catch (const QuitRequest& quit) {
        exitCode = quit.Code();
    }
    return exitCode;
}
