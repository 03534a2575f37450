#include "NoDisplayWords.h"

#include <QStringList>

namespace {

QString OneLine(QString text) { return text.simplified(); }

// "Could not load the Qt platform plugin "xcb" in "" even though it was
// found.": the name of the platform Qt gave up on, or nothing.
QString PlatformGivenUp(const QtSaid& said) {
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

QString Variable(const char* name, const std::optional<QString>& value) {
    return value ? QStringLiteral("%1='%2'").arg(QLatin1String(name), *value)
                 : QStringLiteral("%1 unset").arg(QLatin1String(name));
}

// Why `platform` failed, where the setting tells it better than Qt does.
std::optional<QString> Cause(const QString& platform, const DisplaySetting& setting) {
    if (platform == QLatin1String("xcb") && setting.x_server_listens) {
        const QString display = setting.display.value_or(QString());
        // Screen 0 is always there; another may not be.
        if (setting.x_screen != 0) {
            return QStringLiteral(
                       "the X server at %1 refused the connection, or it has no screen %2: check "
                       "the screen number, and that this user may use the server (XAUTHORITY, or "
                       "its access list: xhost)")
                .arg(display, QString::number(setting.x_screen));
        }
        return QStringLiteral(
                   "the X server at %1 refused the connection: this user may not use it; check "
                   "XAUTHORITY, or the server's access list (xhost)")
            .arg(display);
    }
    if (platform == QLatin1String("wayland") && !setting.runtime_dir && setting.wayland_display &&
        !setting.wayland_display->startsWith(QLatin1Char('/'))) {
        return QStringLiteral(
                   "XDG_RUNTIME_DIR is unset or names no directory, so WAYLAND_DISPLAY='%1' names "
                   "no socket")
            .arg(*setting.wayland_display);
    }
    return std::nullopt;
}

}  // namespace

bool ForTheLine(QtMsgType type, const QString& category) {
    // Qt says which plugin it gave up on at the info level.
    return type != QtDebugMsg && category.startsWith(QLatin1String("qt.qpa."));
}

std::string NoDisplayLine(const std::vector<QtSaid>& said, const QString& fatal,
                          const DisplaySetting& setting) {
    QStringList tried;
    QStringList reasons;
    for (const QtSaid& one : said) {
        const QString platform = PlatformGivenUp(one);
        if (platform.isEmpty()) {
            reasons << OneLine(one.message);
            continue;
        }
        const QString words =
            reasons.isEmpty() ? OneLine(one.message) : reasons.join(QLatin1String("; "));
        tried << QStringLiteral("%1 (%2)").arg(platform, Cause(platform, setting).value_or(words));
        reasons.clear();
    }
    // Qt's last words, but for its advice to reinstall the program.
    const QString last = OneLine(fatal.section(QLatin1String(". "), 0, 0));
    if (tried.isEmpty() ||
        !last.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        reasons << last;
    }
    QString line = QStringLiteral("the toolkit found no display to start on (%1, %2, %3): ")
                       .arg(Variable("QT_QPA_PLATFORM", setting.qt_qpa_platform),
                            Variable("WAYLAND_DISPLAY", setting.wayland_display),
                            Variable("DISPLAY", setting.display));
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
