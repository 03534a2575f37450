#include "PlatformStart.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NoDisplayWords.h"
#include "System.h"
#include "x11/ServerProbe.h"

namespace {

struct Said {
    QtMsgType type;
    QString category;
    QString file;
    QString function;
    int line;
    QString message;
};

struct Watch {
    std::mutex mutex;
    QtMessageHandler passed_on = nullptr;
    bool watching = false;
    // Qt made to abort on a warning (QT_FATAL_WARNINGS, QT_FATAL_CRITICALS):
    // nothing is held, so that what it aborts on is said first.
    bool holding = true;
    std::vector<Said> said;
};

// Never destroyed: another thread may report while the process ends.
Watch& TheWatch() {
    static auto* watch = new Watch;
    return *watch;
}

std::optional<QString> Variable(const char* name) {
    return qEnvironmentVariableIsSet(name) ? std::optional(qEnvironmentVariable(name))
                                           : std::nullopt;
}

DisplaySetting TheSetting() {
    DisplaySetting setting{Variable("QT_QPA_PLATFORM"), Variable("WAYLAND_DISPLAY"),
                           Variable("DISPLAY")};
    setting.runtime_dir = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isDir();
    if (setting.display) {
        const XServerProbe probe = ProbeXServer(setting.display->toStdString());
        setting.x_server_listens = probe.listens;
        setting.x_screen = probe.screen;
    }
    return setting;
}

void Held(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Watch& watch = TheWatch();
    std::unique_lock lock(watch.mutex);
    const QString category = QString::fromUtf8(context.category);
    if (watch.watching && type == QtFatalMsg) {
        std::vector<QtSaid> said;
        for (const Said& one : watch.said) {
            said.push_back({one.category, one.message});
        }
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(),
                     NoDisplayLine(said, message, TheSetting()).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (watch.watching && watch.holding && ForTheLine(type, category)) {
        watch.said.push_back({type, category, QString::fromUtf8(context.file),
                              QString::fromUtf8(context.function), context.line, message});
        return;
    }
    const QtMessageHandler passed_on = watch.passed_on;
    lock.unlock();
    if (passed_on != nullptr) {
        passed_on(type, context, message);
    }
}

}  // namespace

PlatformStart::PlatformStart() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    watch.watching = true;
    watch.holding = !qEnvironmentVariableIsSet("QT_FATAL_WARNINGS") &&
                    !qEnvironmentVariableIsSet("QT_FATAL_CRITICALS");
    watch.passed_on = qInstallMessageHandler(Held);
}

PlatformStart::~PlatformStart() {
    Watch& watch = TheWatch();
    std::vector<Said> said;
    {
        std::lock_guard lock(watch.mutex);
        watch.watching = false;
        said.swap(watch.said);
    }
    for (const Said& one : said) {
        const QByteArray category = one.category.toUtf8();
        const QByteArray file = one.file.toUtf8();
        const QByteArray function = one.function.toUtf8();
        const auto given = [](const QByteArray& text) {
            return text.isEmpty() ? nullptr : text.constData();
        };
        const QMessageLogContext context(given(file), one.line, given(function), given(category));
        if (watch.passed_on != nullptr) {
            watch.passed_on(one.type, context, one.message);
        }
    }
    qInstallMessageHandler(watch.passed_on);
}
