// The one line the program ends with when the toolkit finds no display to
// start on, made from what Qt said as it tried each platform.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

struct QtSaid {
    QString category;
    QString message;
};

// What the line names besides Qt's words; each variable unset or its value.
struct DisplaySetting {
    std::optional<QString> qt_qpa_platform{};
    std::optional<QString> wayland_display{};
    std::optional<QString> display{};
    // XDG_RUNTIME_DIR names a directory: where a relative WAYLAND_DISPLAY's
    // socket is.
    bool runtime_dir = true;
    // DISPLAY's X server takes connections on its socket, and the screen
    // DISPLAY asks for.
    bool x_server_listens = false;
    int x_screen = 0;
};

// Whether the line is made of what Qt says: the platform plugins' own
// words, but for their debugging output. Everything else is passed on as it
// comes.
bool ForTheLine(QtMsgType type, const QString& category);

// What Qt tried, each platform with what Qt said before it gave up on it,
// then what it said after; where the setting shows why (an X server that
// refused the connection, WAYLAND_DISPLAY without XDG_RUNTIME_DIR), that
// instead of Qt's words. `said` holds the messages ForTheLine() kept,
// `fatal` Qt's last.
std::string NoDisplayLine(const std::vector<QtSaid>& said, const QString& fatal,
                          const DisplaySetting& setting);
