#include "PlatformStart.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "System.h"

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
    std::vector<Said> said;
};

// Never destroyed: another thread may report while the process ends.
Watch& TheWatch() {
    static auto* watch = new Watch;
    return *watch;
}

QString OneLine(QString text) { return text.simplified(); }

// "Could not load the Qt platform plugin "xcb" in "" even though it was
// found.": the name of the platform Qt gave up on, or nothing.
QString PlatformGivenUp(const Said& said) {
    if (said.category != QLatin1String("qt.qpa.plugin")) {
        return {};
    }
    const QString marker = QStringLiteral("platform plugin \"");
    const qsizetype start = said.message.indexOf(marker);
    if (start < 0) {
        return {};
    }
    const qsizetype from = start + marker.size();
    const qsizetype end = said.message.indexOf(QLatin1Char('"'), from);
    return end < 0 ? QString() : said.message.mid(from, end - from);
}

QString Variable(const char* name) {
    return qEnvironmentVariableIsSet(name)
               ? QStringLiteral("%1='%2'").arg(QLatin1String(name), qEnvironmentVariable(name))
               : QStringLiteral("%1 unset").arg(QLatin1String(name));
}

// What Qt tried, each platform with what Qt said before it gave up on it;
// then what it said after, the fatal message's first sentence last.
std::string WhatQtTried(const std::vector<Said>& said, const QString& fatal) {
    QStringList tried;
    QStringList reasons;
    for (const Said& one : said) {
        const QString platform = PlatformGivenUp(one);
        if (platform.isEmpty()) {
            reasons << OneLine(one.message);
            continue;
        }
        tried << QStringLiteral("%1 (%2)").arg(
            platform, reasons.isEmpty() ? OneLine(one.message) : reasons.join(QLatin1String("; ")));
        reasons.clear();
    }
    // Qt's last words, but for its advice to reinstall the program.
    const QString last = OneLine(fatal.section(QLatin1String(". "), 0, 0));
    if (tried.isEmpty() ||
        !last.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        reasons << last;
    }
    QString line =
        QStringLiteral("the toolkit found no display to start on (%1, %2, %3): ")
            .arg(Variable("QT_QPA_PLATFORM"), Variable("WAYLAND_DISPLAY"), Variable("DISPLAY"));
    if (!tried.isEmpty()) {
        line += QStringLiteral("Qt tried ") + tried.join(QLatin1String(", then "));
        if (!reasons.isEmpty()) {
            line += QLatin1String("; ");
        }
    }
    line += reasons.join(QLatin1String("; "));
    line += QLatin1String(
        "; run the program in a desktop session, or check that the display server runs and that "
        "DISPLAY or WAYLAND_DISPLAY names it");
    return line.toStdString();
}

void Held(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Watch& watch = TheWatch();
    std::unique_lock lock(watch.mutex);
    if (!watch.watching) {
        const QtMessageHandler passed_on = watch.passed_on;
        lock.unlock();
        if (passed_on != nullptr) {
            passed_on(type, context, message);
        }
        return;
    }
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(),
                     WhatQtTried(watch.said, message).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    watch.said.push_back({type, QString::fromUtf8(context.category),
                          QString::fromUtf8(context.file), QString::fromUtf8(context.function),
                          context.line, message});
}

}  // namespace

PlatformStart::PlatformStart() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    watch.watching = true;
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
