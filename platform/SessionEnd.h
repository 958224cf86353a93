#pragma once
// Tells when the system ends the program from outside: a logout or shutdown, a terminal closed,
// Ctrl+C. POSIX: SIGTERM, SIGHUP and SIGINT; Windows: the end of the user's session
// (WM_ENDSESSION) and the console's control events. `ending` comes on the thread that made the
// watcher, in its event loop (also inside a modal box's loop); what its slots keep is kept before
// the system goes on. A second signal of the same kind ends the program at once, as it would
// without the watcher.
#include <QObject>

namespace Platform {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Watches from now on for as long as it lives. One watcher at a time: a second one made
    // while another lives watches nothing.
    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;
    SessionEnd(const SessionEnd &) = delete;
    SessionEnd &operator=(const SessionEnd &) = delete;

    bool watching() const { return watching_; }

signals:
    // Once: keep what must not be lost and quit, now; nobody is there to answer a question.
    void ending();

private:
    Q_INVOKABLE void tell(); // also from the system's thread of a console event, queued

    bool watching_ = false;
    bool told_ = false;
    struct Native;
    Native *native_ = nullptr;
    friend struct Native;
};

} // namespace Platform
