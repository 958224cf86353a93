#pragma once
// The program's two windows, made in start-up order: the main window first, then the
// About box, hidden.
#include "app/About.h"
#include "app/QORVSchwartzUnit.h"
#include "app/AnswerKeeper.h"

namespace Platform {
class Services;
class SessionEnd;
}

class QorvWindows {
public:
    explicit QorvWindows(Platform::Services &services);
    ~QorvWindows();
    QorvWindows(const QorvWindows &) = delete;
    QorvWindows &operator=(const QorvWindows &) = delete;

    // Show the main window maximized, at its design size where nothing maximizes it.
    void show();
    // The system ends the program (Platform::SessionEnd): the test's row is kept as closing the
    // window keeps it, without a question to anyone, and the program quits.
    void endSession();
    void endWith(const Platform::SessionEnd &sessionEnd); // endSession() when it says so

    TForm1 Form1;
    TAboutBox AboutBox;
    AnswerKeeper Keeper; // answers kept in results.csv; turns dead programs' journals into rows
};

// Application title, fonts: what must be set before the first window is made.
void PrepareApplication();
