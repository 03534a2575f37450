// The same window and worker as request-worker, written straight on Qt
// Widgets: the yardstick the GUI benchmark compares the program with.
//
//   plain-qt-baseline [--client-size WIDTHxHEIGHT]
//
// The frame goes to (286, 462). Without --client-size the client area is
// 229 x 282, as the program's is with no window manager; the benchmark passes
// the program's measured client size so that both paint the same area.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "SleepOneMillisecond.h"

namespace {

std::atomic<std::uint8_t> read_request{0};
std::atomic<std::uint8_t> write_request{0};
std::atomic<bool> stopping{false};

// Shows the notice on the GUI thread and returns once it is dismissed.
void Notify(QWidget* window, const char* text) {
    QMetaObject::invokeMethod(
        qApp,
        [window, text] {
            if (stopping.load()) {
                return;
            }
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("request-worker"),
                            QString::fromUtf8(text), QMessageBox::Ok, window);
            box.setWindowModality(Qt::ApplicationModal);
            box.setTextFormat(Qt::PlainText);
            box.setEscapeButton(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            box.exec();
        },
        Qt::BlockingQueuedConnection);
}

// The program's worker runs at the strongest real-time priority it may have;
// so does this one, and like it, it carries on at its present one otherwise.
void Work(QWidget* window) {
    pthread_setname_np(pthread_self(), "Thread_1");
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping.load()) {
        if (read_request.load() == 1) {
            Notify(window, "Read.");
            read_request.store(0);
        } else if (write_request.load() == 1) {
            Notify(window, "Write.");
            write_request.store(0);
        }
        SleepOneMillisecond();
    }
}

QSize ClientSize(int argc, char** argv) {
    QSize size(229, 282);
    for (int i = 1; i + 1 < argc; ++i) {
        int width = 0;
        int height = 0;
        if (std::string(argv[i]) == "--client-size" &&
            std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            size = QSize(width, height);
        }
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    const QSize client_size = ClientSize(argc, argv);
    int qt_argc = 1;
    QApplication application(qt_argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(std::round(11 * 72.0 / 96));
    window.setFont(font);
    window.resize(client_size);
    window.move(286, 462);

    struct ButtonPlace {
        const char* caption;
        QRect place;
    };
    const ButtonPlace places[] = {{"Value 1", {16, 11, 89, 33}},
                                  {"Value 2", {112, 11, 89, 33}},
                                  {"EXIT", {136, 200, 81, 41}}};
    QPushButton* buttons[3] = {};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new QPushButton(QString::fromUtf8(places[i].caption), &window);
        buttons[i]->setGeometry(places[i].place);
    }
    QObject::connect(buttons[0], &QPushButton::clicked, [] { read_request.store(1); });
    QObject::connect(buttons[1], &QPushButton::clicked, [] { write_request.store(1); });
    QObject::connect(buttons[2], &QPushButton::clicked, &window, &QWidget::close);
    buttons[0]->setFocus();

    std::thread worker(Work, &window);
    window.show();
    const int status = QApplication::exec();

    // A notice queued just before the window closed is let through unshown,
    // so that the worker can end.
    stopping.store(true);
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        worker.join();
        joined.store(true);
    });
    while (!joined.load()) {
        QCoreApplication::sendPostedEvents();
        SleepOneMillisecond();
    }
    joiner.join();
    return status;
}
