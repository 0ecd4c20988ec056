// The wizard window after start-up: its settings, its 24 controls with their designed
// content, the fonts of its labels, and pictures of its four pages.

#include "Support.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Shell.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"
#include "wizard/mModule.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace wizard_test;

namespace {

enum class Kind { Timer, Panel, Button, Label, Bar };

struct ControlDesign {
    const char* name;
    Kind kind;
    Int32 page; // -1: no page (timers and the panel)
    Int32 left, top, width, height;
};

// The controls in creation order, with their pages and places in window coordinates.
const ControlDesign kControls[] = {
    {"WinInitDBTimer", Kind::Timer, -1, 0, 0, 0, 0},
    {"OpenDBTimer", Kind::Timer, -1, 0, 0, 0, 0},
    {"FileCopiedTimer", Kind::Timer, -1, 0, 0, 0, 0},
    {"InitPWTimer", Kind::Timer, -1, 0, 0, 0, 0},
    {"mPagePanel", Kind::Panel, -1, 7, 7, 386, 225},
    {"NextButton", Kind::Button, 0, 230, 200, 150, 22},
    {"CancelButton", Kind::Button, 0, 20, 200, 96, 22},
    {"ErrTx1", Kind::Label, 0, 20, 60, 360, 128},
    {"DSProgressBar", Kind::Bar, 2, 20, 161, 360, 20},
    {"DSProgressText", Kind::Label, 2, 20, 137, 360, 20},
    {"TableProgressBar", Kind::Bar, 2, 20, 98, 360, 20},
    {"TableProgressText", Kind::Label, 2, 20, 75, 360, 20},
    {"SelectDBButton", Kind::Button, 1, 230, 133, 150, 22},
    {"RootFolderTx", Kind::Label, 1, 20, 90, 360, 31},
    {"ErrTx", Kind::Label, 1, 20, 136, 198, 45},
    {"StartButton", Kind::Button, 1, 230, 200, 150, 22},
    {"CancelButton1", Kind::Button, 1, 20, 200, 96, 22},
    {"StaticText112", Kind::Label, 0, 20, 14, 360, 20},
    {"StaticText1121", Kind::Label, 1, 20, 14, 360, 20},
    {"ErrTx11", Kind::Label, 1, 20, 60, 360, 18},
    {"MainText", Kind::Label, 2, 20, 14, 360, 20},
    {"StaticText112111", Kind::Label, 3, 20, 14, 360, 20},
    {"EndButton", Kind::Button, 3, 230, 200, 150, 22},
    {"ErrTx111", Kind::Label, 3, 20, 60, 360, 98},
};

struct LabelDesign {
    const char* name;
    const char* text;
    Boolean bold;
    UInt32 color;
    Boolean multiline;
};

const LabelDesign kLabels[] = {
    {"ErrTx1",
     "Mit diesem Programm konvertieren Sie Ihre Datenbank von Tobrinka 7 nach Tobrinka 8.\r\r"
     "Die bestehende Datenbank von Tobrinka 7 bleibt dabei unverändert. Ihre Anpassungen "
     "bleiben ebenso erhalten.\r\r"
     "Die Konvertierung kann (je nach Datenbestand) mehrere Minuten bis mehrere Stunden "
     "dauern.",
     False, 0x4B4B4B, True},
    {"DSProgressText", "", False, 0x000000, False},
    {"TableProgressText", "", False, 0x000000, False},
    {"RootFolderTx", "", False, 0x000000, True},
    {"ErrTx", "", False, 0xA3111F, True},
    {"StaticText112", "Daten von Tobrinka 7 nach Tobrinka 8 konvertieren", True, 0x000000, False},
    {"StaticText1121", "Datenbank-Ordner wählen", True, 0x000000, False},
    {"ErrTx11", "Der folgende Datenbank-Ordner wird konvertiert:", False, 0x4B4B4B, True},
    {"MainText", "Konvertierung wird gestartet ...", True, 0x000000, False},
    {"StaticText112111", "Konvertierung erfolgreich abgeschlossen", True, 0x000000, False},
    {"ErrTx111",
     "Sie können jetzt Tobrinka 8 starten.\r\rBitte beachten Sie, dass der erste Start von "
     "Tobrinka 8 nach der Konvertierung längere Zeit in Anspruch nehmen kann.",
     False, 0x4B4B4B, True},
};

struct ButtonDesign {
    const char* name;
    const char* caption;
    Int32 icon;
};

const ButtonDesign kButtons[] = {
    {"NextButton", "Weiter", 51},
    {"CancelButton", "Abbrechen", 34},
    {"SelectDBButton", "Anderen Ordner wählen", 0},
    {"StartButton", "Konvertierung starten", 32},
    {"CancelButton1", "Abbrechen", 34},
    {"EndButton", "Beenden", 32},
};

// The window under a seam pointed into a temporary folder.
class WizardWindow : public ::testing::Test {
protected:
    void SetUp() override { PointSeamInto(tmp_.Path(), log_); }

    MachineScope scope_;
    TempDir tmp_;
    SeamLog log_;
};

bool IsWhite(QRgb p) {
    return (p & 0xFFFFFFu) == 0xFFFFFFu;
}

// The rows and columns the text inks when the label has all the room it wants.
QRect Ink(const MediumStatic& like, const String& text) {
    QWidget host;
    StaticText free(&host);
    free.SetTextFont(like.TextFont());
    free.SetTextSize(like.TextSize());
    free.SetBold(like.Bold());
    free.SetMultiline(like.Multiline());
    free.SetText(text);
    free.SetBounds(0, 0, like.Width(), 400);
    QImage img(like.Width(), 400, QImage::Format_ARGB32);
    img.fill(Qt::white);
    free.Widget()->render(&img);
    QRect ink;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) < 230) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The label shows all of the text: its ink stays inside the label, and a single line
// is not wider than the label.
void ExpectNotClipped(const MediumStatic& label, const String& text) {
    SCOPED_TRACE(text);
    if (text.empty()) {
        return;
    }
    const QRect ink = Ink(label, text);
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.top(), 0);
    EXPECT_LT(ink.bottom(), label.Height());
    if (!label.Multiline()) {
        QWidget host;
        StaticText probe(&host);
        probe.SetTextFont(label.TextFont());
        probe.SetTextSize(label.TextSize());
        probe.SetBold(label.Bold());
        probe.SetText(text);
        EXPECT_LE(probe.Widget()->sizeHint().width(), label.Width());
    }
}

} // namespace

TEST_F(WizardWindow, StartsVisibleOnTheWelcomePageAndTouchesNothing) {
    // A legacy store where the automatic search looks first: a page handler that ran would
    // take it and create its server folders.
    fs::create_directories(tmp_.Path() / "home" / "Desktop" / "MusterDB" / "Data");
    const auto before = Listing(tmp_.Path());
    const long faults = ChildFaults();

    ASSERT_FALSE(ConvWindow::Exists());
    ConvWindow& w = ConvWindow::Instance();
    ASSERT_TRUE(ConvWindow::Exists());
    QCoreApplication::processEvents();

    // The window.
    QWidget* widget = w.Widget();
    EXPECT_TRUE(w.Visible());
    EXPECT_EQ(w.Title(), "Tobrinka Converter");
    EXPECT_EQ(w.Width(), 400);
    EXPECT_EQ(w.Height(), 242);
    EXPECT_EQ(widget->minimumSize(), QSize(400, 242)) << "the user cannot resize it";
    EXPECT_EQ(widget->maximumSize(), QSize(400, 242));
    const Qt::WindowFlags flags = widget->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(widget->close()) << "without a close box the user cannot close it";
    EXPECT_TRUE(w.Visible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(widget->pos(), QPoint(screen.x() + (screen.width() - 400) / 2,
                                    screen.y() + (screen.height() - 242) / 2));

    const QImage shot = Snapshot(widget);
    for (QPoint p : {QPoint(1, 1), QPoint(398, 240), QPoint(200, 45), QPoint(3, 120)}) {
        EXPECT_TRUE(IsWhite(shot.pixel(p))) << "background at " << p.x() << "," << p.y();
    }

    // The welcome page with its two buttons; nothing of the other pages shows.
    EXPECT_EQ(w.mPagePanel->Value(), 0);
    EXPECT_EQ(w.mPagePanel->PanelCount(), 4);
    EXPECT_TRUE(w.NextButton->Widget()->isVisible());
    EXPECT_TRUE(w.CancelButton->Widget()->isVisible());
    EXPECT_EQ(w.NextButton->WordID(), "Weiter");
    EXPECT_EQ(w.CancelButton->WordID(), "Abbrechen");
    for (RectControl* other :
         {static_cast<RectControl*>(w.StartButton), static_cast<RectControl*>(w.EndButton),
          static_cast<RectControl*>(w.MainText), static_cast<RectControl*>(w.DSProgressBar)}) {
        EXPECT_FALSE(other->Widget()->isVisible()) << other->Name();
    }

    // No page handler ran: the folder page is as designed and the store untouched.
    EXPECT_EQ(w.ErrTx->Text(), "");
    EXPECT_EQ(w.RootFolderTx->Text(), "");
    EXPECT_TRUE(w.StartButton->Visible());
    EXPECT_FALSE(w.RootFolder);
    EXPECT_EQ(Listing(tmp_.Path()), before) << "start-up wrote to disk";
    EXPECT_EQ(log_.Total(), 0) << "start-up used the machine (message box, command, dialog)";

    // The timers are off.
    const std::pair<Timer*, Int32> timers[] = {{w.WinInitDBTimer, 200},
                                               {w.OpenDBTimer, 50},
                                               {w.FileCopiedTimer, 1000},
                                               {w.InitPWTimer, 50}};
    for (const auto& [timer, period] : timers) {
        EXPECT_EQ(timer->Mode(), 0) << timer->Name();
        EXPECT_EQ(timer->Period(), period) << timer->Name();
    }

    // The properties at their initial values.
    EXPECT_EQ(w.dbPortForMultiTobrinka, 9977);
    EXPECT_EQ(w.TempDOCID, 1);
    EXPECT_FALSE(w.TuneIt);
    EXPECT_EQ(w.ConvArray, std::vector<String>{String()});
    EXPECT_EQ(w.currentAttDB, 0);
    EXPECT_FALSE(w.tRootFound);
    EXPECT_FALSE(w.OSisXP);
    EXPECT_EQ(w.WindowsVersion, 0);
    EXPECT_TRUE(w.tCol.empty() && w.tValue.empty() && w.tName.empty() &&
                w.PostgresFolderPath.empty());
    EXPECT_FALSE(w.DatabaseFolder || w.MainDB || w.TempDB || w.DS || w.tCursor || w.LogsFolder ||
                 w.ConvShell || w.VuxAppleScript || w.ResourcesFolder || w.PostgreSqlFolder);

    // A later use gives the same window as it is.
    w.TempDOCID = 42;
    EXPECT_EQ(&ConvWindow::Instance(), &w);
    EXPECT_EQ(ConvWindow::Instance().TempDOCID, 42);
    EXPECT_EQ(ConvWindow::Instance().NextButton, w.NextButton);
    w.TempDOCID = 1;

    // No command ran: the measure does see one that does.
    EXPECT_EQ(ChildFaults(), faults) << "start-up ran a command";
    Shell probe;
    probe.Execute("true");
    EXPECT_GT(ChildFaults(), faults);
}

// The wizard hides and shows itself at every page change (the kernel check): it is centred
// only the first time, and afterwards keeps where it is, also where the user moved it.
TEST_F(WizardWindow, IsCentredOnceAndKeepsItsPlaceAfterwards) {
    ConvWindow& w = ConvWindow::Instance();
    QCoreApplication::processEvents();
    QWidget* widget = w.Widget();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centred(screen.x() + (screen.width() - 400) / 2,
                         screen.y() + (screen.height() - 242) / 2);
    EXPECT_EQ(widget->pos(), centred);
    const QPoint moved = centred + QPoint(-37, 23);
    widget->move(moved);
    for (int i = 0; i < 3; ++i) {
        w.SetVisible(False);
        QCoreApplication::processEvents();
        w.SetVisible(True);
        QCoreApplication::processEvents();
        EXPECT_EQ(widget->pos(), moved) << "showing " << i + 2;
    }
}

TEST_F(WizardWindow, HasItsControlsInCreationOrderOnTheirPages) {
    ConvWindow& w = ConvWindow::Instance();
    const std::map<String, Control*> members = {
        {"WinInitDBTimer", w.WinInitDBTimer},
        {"OpenDBTimer", w.OpenDBTimer},
        {"FileCopiedTimer", w.FileCopiedTimer},
        {"InitPWTimer", w.InitPWTimer},
        {"mPagePanel", w.mPagePanel},
        {"NextButton", w.NextButton},
        {"CancelButton", w.CancelButton},
        {"ErrTx1", w.ErrTx1},
        {"DSProgressBar", w.DSProgressBar},
        {"DSProgressText", w.DSProgressText},
        {"TableProgressBar", w.TableProgressBar},
        {"TableProgressText", w.TableProgressText},
        {"SelectDBButton", w.SelectDBButton},
        {"RootFolderTx", w.RootFolderTx},
        {"ErrTx", w.ErrTx},
        {"StartButton", w.StartButton},
        {"CancelButton1", w.CancelButton1},
        {"StaticText112", w.StaticText112},
        {"StaticText1121", w.StaticText1121},
        {"ErrTx11", w.ErrTx11},
        {"MainText", w.MainText},
        {"StaticText112111", w.StaticText112111},
        {"EndButton", w.EndButton},
        {"ErrTx111", w.ErrTx111},
    };
    ASSERT_EQ(w.ControlCount(), 24);
    for (Int32 i = 0; i < 24; ++i) {
        const ControlDesign& d = kControls[i];
        SCOPED_TRACE(d.name);
        Control* c = w.ControlAt(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Name(), d.name);
        EXPECT_EQ(w.ControlNamed(d.name), c);
        EXPECT_EQ(members.at(d.name), c) << "the window's member is the named control";
        switch (d.kind) {
        case Kind::Timer:
            EXPECT_NE(dynamic_cast<Timer*>(c), nullptr);
            continue;
        case Kind::Panel:
            EXPECT_NE(dynamic_cast<PagePanel*>(c), nullptr);
            break;
        case Kind::Button:
            EXPECT_NE(dynamic_cast<Button*>(c), nullptr);
            break;
        case Kind::Label:
            EXPECT_NE(dynamic_cast<MediumStatic*>(c), nullptr);
            break;
        case Kind::Bar:
            EXPECT_NE(dynamic_cast<ProgressBar*>(c), nullptr);
            break;
        }
        auto* rc = dynamic_cast<RectControl*>(c);
        ASSERT_NE(rc, nullptr);
        EXPECT_EQ(rc->Left(), d.left);
        EXPECT_EQ(rc->Top(), d.top);
        EXPECT_EQ(rc->Width(), d.width);
        EXPECT_EQ(rc->Height(), d.height);
        EXPECT_TRUE(rc->Visible());
        EXPECT_TRUE(rc->Enabled());
        QWidget* parent = rc->Widget()->parentWidget();
        if (d.page < 0) {
            EXPECT_EQ(parent, w.Widget());
        } else {
            EXPECT_EQ(parent, w.mPagePanel->Page(d.page));
        }
    }
    EXPECT_EQ(w.DSProgressBar->Maximum(), 100);
    EXPECT_EQ(w.DSProgressBar->Value(), 0);
    EXPECT_EQ(w.TableProgressBar->Maximum(), 100);
    EXPECT_EQ(w.TableProgressBar->Value(), 0);
}

TEST_F(WizardWindow, LabelsShowTheirTextsInHelvetica12) {
    ConvWindow& w = ConvWindow::Instance();
    for (const LabelDesign& d : kLabels) {
        SCOPED_TRACE(d.name);
        auto* label = w.ControlNamed<MediumStatic>(d.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Text(), d.text);
        EXPECT_EQ(label->Bold(), d.bold);
        EXPECT_EQ(label->TextColor(), d.color);
        EXPECT_EQ(label->Multiline(), d.multiline);
        EXPECT_FALSE(label->Underline());
        // Also the two progress texts designed with the system font.
        EXPECT_EQ(label->TextFont(), "Helvetica");
        EXPECT_EQ(label->TextSize(), 12);
        const QFontInfo shown(label->Widget()->font());
        EXPECT_EQ(shown.family().left(11).toStdString(), "Nimbus Sans")
            << "Helvetica's metric twin";
        EXPECT_EQ(shown.pixelSize(), 12);
        EXPECT_EQ(shown.bold(), d.bold);
        ExpectNotClipped(*label, d.text);
    }
}

TEST_F(WizardWindow, TextsOfTheFlowFitTheirLabels) {
    ConvWindow& w = ConvWindow::Instance();
    ExpectNotClipped(*w.ErrTx, "Es konnte keine Tobrinka 7 Datenbank gefunden werden!");
    ExpectNotClipped(*w.ErrTx, "In diesem Ordner befindet sich bereits eine Tobrinka 8 "
                               "Datenbank (Ordner \"Database\").");
    // The folder page's refusals and notices, the longest of each kind.
    ExpectNotClipped(*w.ErrTx, "\"Logs/Conversion_Log.txt\" gehört einem anderen Benutzer. "
                               "Bitte an einen anderen Ort verschieben.");
    ExpectNotClipped(*w.ErrTx, "\"Logs/Conversion_Log.txt\" ist keine normale Datei. Bitte an "
                               "einen anderen Ort verschieben.");
    ExpectNotClipped(*w.ErrTx, "\".TobrinkaConverter.lock\" ist keine normale Datei. Bitte an "
                               "einen anderen Ort verschieben.");
    ExpectNotClipped(*w.ErrTx, "\"Database/postgresql_old.conf\" ist für andere beschreibbar: "
                               "chmod go-w, setfacl -b.");
    ExpectNotClipped(*w.ErrTx, "\"/tmp\" ist unsicher (Sticky-Bit fehlt oder fremder Besitzer).");
    ExpectNotClipped(*w.ErrTx, "Eine frühere Konvertierung wurde nicht beendet; ihr Ordner "
                               "\"Database\" wird beim Start beiseitegelegt.");
    ExpectNotClipped(*w.ErrTx, "Dieser Ordner wird gerade von einem anderen Konverter "
                               "bearbeitet.");
    ExpectNotClipped(*w.ErrTx, "\"Tobrinka Praxis\" ist für andere beschreibbar. Bitte "
                               "Schreibrecht entziehen oder Ordner kopieren.");
    ExpectNotClipped(*w.ErrTx, "\"Tobrinka Praxis\" gehört einem anderen Benutzer. Bitte den "
                               "Ordner in einen eigenen kopieren.");
    // A short path is named whole (the widest that a test's folder in /tmp can have).
    ExpectNotClipped(*w.ErrTx, "\"/tmp/tbWWWWWW/o\" ist für andere beschreibbar. Bitte "
                               "Schreibrecht entziehen oder Ordner kopieren.");
    ExpectNotClipped(*w.ErrTx, "Die Datei settings.ini ist fehlerhaft; die Konvertierung wird "
                               "nicht gestartet.");
    ExpectNotClipped(*w.ErrTx, "Die Datei settings.ini ist nicht nur für Sie lesbar; die "
                               "Konvertierung wird nicht gestartet.");
    ExpectNotClipped(*w.ErrTx, "Der Ordner von settings.ini ist für andere beschreibbar; die "
                               "Konvertierung wird nicht gestartet.");
    ExpectNotClipped(*w.ErrTx, "„TobrinkaPreferences.qpre“ ist keine normale Datei und wurde "
                               "nicht gelesen.");
    ExpectNotClipped(*w.ErrTx, "„/home/anwender/Dokumente/Tobrinka Praxis.qdb“ ist kein Ordner.");
    ExpectNotClipped(*w.RootFolderTx,
                     "/home/anwender/Dokumente/Tobrinka\\ Praxis\\ Mitte/Datenbestand");
    // A path without blanks is broken anywhere rather than cut at the right.
    ExpectNotClipped(*w.RootFolderTx, "/home/anwender/Dokumente/TobrinkaPraxisMitte/"
                                      "Datenbestand2009");
    ExpectNotClipped(*w.TableProgressText, "Tabelle 117 von 118 (L_268_12)");
    ExpectNotClipped(*w.DSProgressText, "Datensatz 123456 von 234567");
}

TEST_F(WizardWindow, ButtonsAnswerTheirCaptionsAndIconsUncut) {
    ConvWindow& w = ConvWindow::Instance();
    for (const ButtonDesign& d : kButtons) {
        SCOPED_TRACE(d.name);
        auto* b = w.ControlNamed<Button>(d.name);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->WordID);
        EXPECT_EQ(b->WordID(), d.caption);
        if (d.icon == 0) {
            EXPECT_FALSE(b->IconID) << "no icon handler";
        } else {
            ASSERT_TRUE(b->IconID);
            EXPECT_EQ(b->IconID(), d.icon);
        }
        EXPECT_FALSE(b->MouseInside || b->MousePressed || b->Disabled);
        EXPECT_FALSE(b->AcceptFocus());
        EXPECT_TRUE(b->EraseBackground());
        // Our font fits every caption into its button without the cut.
        const Int32 room = b->Width() - (d.icon != 0 ? 30 : 12);
        EXPECT_EQ(mModule::CutString(d.caption, room, 11, False), d.caption);
    }
}

TEST_F(WizardWindow, PicturesOfTheFourPages) {
    ConvWindow& w = ConvWindow::Instance();
    // The designed pages, without the flow behind the page changes.
    const auto change = w.mPagePanel->Change;
    w.mPagePanel->Change = nullptr;
    const fs::path dir = PicturesDir();

    for (Int32 page = 0; page < 4; ++page) {
        w.mPagePanel->SetValue(page);
        QCoreApplication::processEvents();
        const QImage shot = Snapshot(w.Widget());
        ASSERT_FALSE(shot.isNull());
        const fs::path file = dir / ("page-" + std::to_string(page) + ".png");
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));

        if (page == 0) {
            // The bold title, the introduction's three paragraphs and the two drawn
            // buttons with their icons.
            auto darkIn = [&](QRect r) {
                int n = 0;
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    for (int x = r.left(); x <= r.right(); ++x) {
                        n += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
                    }
                }
                return n;
            };
            EXPECT_GT(darkIn(QRect(20, 14, 360, 20)), 200) << "title";
            const int line = 15; // lines of 12-pixel text
            for (int paragraph = 0; paragraph < 3; ++paragraph) {
                // Each paragraph takes two lines, then an empty one.
                EXPECT_GT(darkIn(QRect(20, 60 + paragraph * 3 * line, 360, 2 * line)), 200)
                    << "paragraph " << paragraph;
            }
            // Icons: a point of each disc beside its white glyph (button left + 6 + 7,
            // top + 4 + 2).
            const QRgb next = shot.pixel(230 + 13, 200 + 6);
            EXPECT_GT(qBlue(next), qRed(next) + 60) << "the blue icon of Weiter";
            const QRgb cancel = shot.pixel(20 + 13, 200 + 6);
            EXPECT_GT(qRed(cancel), qBlue(cancel) + 60) << "the red icon of Abbrechen";
            EXPECT_GT(darkIn(QRect(230 + 24, 200 + 4, 100, 12)), 20) << "caption Weiter";
            EXPECT_GT(darkIn(QRect(20 + 24, 200 + 4, 60, 12)), 20) << "caption Abbrechen";
        }
    }

    // The folder and progress pages as the flow fills them, to see long texts in place.
    w.mPagePanel->SetValue(1);
    w.RootFolderTx->SetText("/home/anwender/Dokumente/Tobrinka\\ Praxis\\ "
                            "Mitte/Datenbestand\\ 2009");
    w.ErrTx->SetText("Es konnte keine Tobrinka 7 Datenbank gefunden werden!");
    QCoreApplication::processEvents();
    ASSERT_TRUE(
        Snapshot(w.Widget()).save(QString::fromStdString((dir / "page-1-notice.png").string())));

    w.mPagePanel->SetValue(2);
    w.MainText->SetText("Datenbank wird konvertiert ...");
    w.TableProgressText->SetText("Tabelle 7 von 23 (ADRESSEN)");
    w.TableProgressBar->SetMaximum(23);
    w.TableProgressBar->SetValue(7);
    w.DSProgressText->SetText("Datensatz 1234 von 5000");
    w.DSProgressBar->SetMaximum(5000);
    w.DSProgressBar->SetValue(1234);
    QCoreApplication::processEvents();
    ASSERT_TRUE(
        Snapshot(w.Widget()).save(QString::fromStdString((dir / "page-2-progress.png").string())));

    w.mPagePanel->Change = change;
}
