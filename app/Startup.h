#pragma once
// The program's two windows, made in start-up order: the main window first, then the
// About box, hidden.
#include "app/About.h"
#include "app/QORVSchwartzUnit.h"
#include "app/AnswerKeeper.h"

namespace Platform {
class Services;
}

class QorvWindows {
public:
    explicit QorvWindows(Platform::Services &services);

    // Show the main window maximized, at its design size where nothing maximizes it.
    void show();

    TForm1 Form1;
    TAboutBox AboutBox;
    AnswerKeeper Keeper; // answers kept in results.csv; turns dead programs' journals into rows
};

// Application title, fonts: what must be set before the first window is made.
void PrepareApplication();
