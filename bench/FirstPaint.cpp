// libquillon-first-paint: loaded into a Qt Widgets program with LD_PRELOAD, it says when the
// program's first paint is on the screen ("painted MS", CLOCK_MONOTONIC in milliseconds, on
// standard output) and ends the program at once. The program itself is not changed.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstPaint : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            seen_ = true;
            // The paint goes to the screen once this round of painting has been flushed.
            QTimer::singleShot(0, this, [] {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                std::printf("painted %.3f\n", double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6);
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

// Called as each QCoreApplication is made, also one that a program makes only to read its
// command line; a filter on it goes with it.
void watch()
{
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new FirstPaint(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch)
