#pragma once
// What the grab commands of welmo-label share: the application they draw in, the two looks, the
// folder the pictures go to and the writing of each picture, and terminal windows in a look's
// colours.

#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "tools/common/CommandTable.hpp"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <memory>
#include <string>

class QWidget;

namespace welmo {

class TerminalWindowController;

namespace label {

// Options every grab command takes, read before the command runs: "--font-scale F" (1 to 3), the
// application's font that many times Qt's default of 10 points; "--check-texts", which says on the
// error stream which texts each picture shows cut (see TextCheck.hpp), "--check-focus", which
// controls Tab cannot reach (see FocusCheck.hpp), and "--check-fit", which windows do not fit their
// screen (see FitCheck.hpp).
struct GrabOptions {
    double fontScale = 1;
    bool checkTexts = false;
    bool checkFocus = false;
    bool checkFit = false;
};
GrabOptions& grabOptions();
// Takes those options out of the command line; false with a message when a value is wrong.
bool takeGrabOptions(int& argc, char** argv);
// Checks the widget's texts, its Tab order and its fit when asked to, before its picture is taken.
void checkTexts(QWidget& widget, const std::string& picture);

// The application for a grab, offscreen unless another platform is asked for and at the scale
// asked for (both are read when the application is made), in one style whatever the desktop's.
// The offscreen screen is a desktop's 1920x1200 at every scale, so that the windows lay out at
// their own size, at a larger scale with more pixels, none made smaller to fit the screen.
class GrabApp {
  public:
    explicit GrabApp(double scale = 1);
    ~GrabApp();
    QApplication& app() { return *app_; }

  private:
    int argc_ = 1;
    char name_[12] = "welmo-label";
    char* argv_[2] = {name_, nullptr};
    std::string screens_;
    std::unique_ptr<QApplication> app_;
};

// The command's FOLDER and, for the commands that take it, its "--scale S" (1 to 4).
struct GrabArgs {
    std::string folder;
    double scale = 1;
};
GrabArgs readGrabArgs(const cli::Args& args, bool scaled);

// Makes the folder the pictures go to; says why on the error stream when it cannot.
bool makeFolder(const std::string& folder, const cli::Streams& io);

// A light and a dark desktop, and the built-in terminal scheme that goes with each.
struct Look {
    const char* name;
    bool dark;
    QColor window;
    QColor text;
    QColor field; // the ground of text fields and lists in the windows that set one
    const char* scheme;
};
extern const Look kLooks[2];

// The look's window, base and button grounds, its text and the selection's colours.
QPalette basicPalette(const Look& look);
// As basicPalette, with fields and lists on the look's field ground and disabled texts grey.
QPalette windowPalette(const Look& look);
// Disabled texts grey, whatever the grounds.
void greyDisabledTexts(QPalette& palette);

// Lets posted layouts, shows and paints run.
void settle();

// "BASE-LOOK.png".
std::string pictureName(const std::string& base, const char* look);
// Writes the picture into the folder and prints its path and size, or an error.
bool writePicture(const QImage& image, const std::string& folder, const std::string& file,
                  const cli::Streams& io);
// The widget as it stands, once the events under way have run, as "BASE-LOOK.png".
bool grabPicture(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
                 const cli::Streams& io);
// The widget drawn over its own window ground, as the window shows it.
QImage onWindowGround(QWidget& widget);

// The standard profile with a still cursor, so that no picture catches it blinking.
TerminalProfile stillProfile();
// The look's scheme, or the first built-in one.
TerminalScheme schemeOf(const Look& look);
// Every pane of the window in the still profile and the look's scheme.
void colourPanes(TerminalWindowController& window, const Look& look);
// A terminal window of that size, shown, its panes coloured for the look.
std::unique_ptr<TerminalWindowController> terminalWindow(const Look& look, int width, int height);

} // namespace label
} // namespace welmo
