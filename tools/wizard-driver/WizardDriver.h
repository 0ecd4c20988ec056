#pragma once
// Drives the real wizard window as a user would: "Weiter", "Konvertierung starten", waits
// for the finished page, "Beenden".  Every modal dialog it meets is answered (a message
// box with OK, the restart dialog always with "Abbrechen", a folder chooser with cancel),
// and a picture of every page it sees is saved.  Used by the program wizard-driver and by
// the end-to-end tests.
//
// Library target: tobrinka_wizard_driver.

#include "platform/framework/Types.h"

#include <vector>

class Button;

namespace wizard_driver {

struct Options {
    // Folder for the pictures of the pages and dialogs; none are saved when empty.
    String picturesFolder;
    // Seconds the driver waits for the finished page before it gives up, whatever the
    // wizard shows then (a dialog included): the run ends as a failed one, its server
    // stopped.  A step that holds the event thread (a long pass) runs to its end first.
    double timeLimitSeconds = 900;
    // Press "Beenden" on the finished page (else the driver ends the loop itself).
    Boolean pressEnd = True;
};

struct Report {
    String legacyRoot;            // path of the legacy root folder the wizard settled on
    std::vector<Int32> pagesSeen; // page numbers in the order they were shown
    std::vector<String> pictures; // files written
    std::vector<String> dialogs;  // what each answered dialog said
    Int64 logEntries = 0;         // entries the conversion log was given in this run
    double seconds = 0;           // from the first press to the end
    Int32 exitCode = 0;           // of the wizard's quit
    Boolean finished = False;     // the finished page was reached
    Boolean timedOut = False;     // the time limit ran out
    String finishedTitle;         // the finished page's title and text
    String finishedText;
    String folderNotice; // what the folder page said when the start was pressed
};

// Needs a QApplication and the machine seam as the run should see it; makes the wizard
// window when there is none yet, then runs the event loop until the wizard quits.
Report Drive(const Options& options);

// The report as a few lines for people.
String FormatReport(const Report& report);

// Clicks one of the wizards' drawn buttons: a press and a release in its middle, as the
// mouse would.
void Click(Button& button);

} // namespace wizard_driver
