// The line the program ends with where the toolkit finds no display, from
// what Qt 6.4 and 6.8 say as they give up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/NoDisplayWords.h"

namespace {

// Five rows of the first table pass this as the fatal text. It carries both things the finished
// line must not have: the advice on reinstalling, and line breaks before the list of plugins.
const QString kNoPlugin = QStringLiteral(
    "This application failed to start because no Qt platform plugin could be initialized. "
    "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
    "eglfs, linuxfb, minimal, offscreen, vnc, wayland, xcb.");

// The platform's name takes the place of %1, so GaveUp("xcb") quotes "xcb" in its text. A row puts
// it after the messages that explain the failure, because the line is expected to give those as
// that platform's reason.
QtSaid GaveUp(const char* platform) {
    return {QStringLiteral("qt.qpa.plugin"),
            QStringLiteral("Could not load the Qt platform plugin \"%1\" in \"\" even though it "
                           "was found.")
                .arg(QLatin1String(platform))};
}

// The category alone ties this message to the X11 plugin; its text need not name the platform.
QtSaid Xcb(const char* message) {
    return {QStringLiteral("qt.qpa.xcb"), QString::fromUtf8(message)};
}

// Rows with much the same message from Qt expect different reasons, chosen by the setting. "could
// not connect to display :77" becomes a refused connection because x_server_listens is true, while
// the row for :4242 leaves that unset and keeps Qt's own words.
TEST(NoDisplayWordsTest, TheLineSaysWhatQtTriedAndWhy) {
    struct Case {
        const char* what;
        // In the order Qt said them: the Wayland row has wayland given up before xcb, and expects
        // "Qt tried wayland (...), then xcb (...)".
        std::vector<QtSaid> said;
        QString fatal;
        // A row names just the members that matter to it and the rest keep their defaults, which
        // is how the first row comes to expect QT_QPA_PLATFORM and WAYLAND_DISPLAY as unset.
        DisplaySetting setting;
        // Fragments that must each occur somewhere in the line; their order and the text between
        // them are not checked.
        std::vector<std::string> words;
    };
    // Each setting built in its row, not copied: GCC's sanitizer builds take
    // a copied optional<QString> for one that may be uninitialised.
    const Case cases[] = {
        {"no X server",
         {Xcb("could not connect to display :4242"), GaveUp("xcb")},
         kNoPlugin,
         {.display = QStringLiteral(":4242")},
         {"(QT_QPA_PLATFORM unset, WAYLAND_DISPLAY unset, DISPLAY=':4242')",
          "Qt tried xcb (could not connect to display :4242); run the program"}},
        {"the X server refuses",
         {Xcb("could not connect to display :77"), GaveUp("xcb")},
         kNoPlugin,
         {.display = QStringLiteral(":77"), .x_server_listens = true},
         {"Qt tried xcb (the X server at :77 refused the connection: this user may not use it"}},
        {"a screen the X server may lack",
         {Xcb("could not connect to display :77.5"), GaveUp("xcb")},
         kNoPlugin,
         {.display = QStringLiteral(":77.5"), .x_server_listens = true, .x_screen = 5},
         {"refused the connection, or it has no screen 5"}},
        {"Wayland without XDG_RUNTIME_DIR, then no X",
         {GaveUp("wayland"), Xcb("could not connect to display"), GaveUp("xcb")},
         kNoPlugin,
         {.wayland_display = QStringLiteral("wayland-0"), .runtime_dir = false},
         {"Qt tried wayland (XDG_RUNTIME_DIR is unset or names no directory, so "
          "WAYLAND_DISPLAY='wayland-0' names no socket), then xcb (could not connect to display)"}},
        // Qt 6.8 says what its X11 plugin lacks before it gives up on it.
        {"6.8 without libxcb-cursor",
         {{QStringLiteral("qt.qpa.plugin"),
           QStringLiteral("From 6.5.0, xcb-cursor0 or libxcb-cursor0 is needed to load the Qt xcb "
                          "platform plugin.")},
          GaveUp("xcb")},
         kNoPlugin,
         {.display = QStringLiteral(":0")},
         {"Qt tried xcb (From 6.5.0, xcb-cursor0 or libxcb-cursor0 is needed"}},
        {"a platform Qt does not have",
         {{QStringLiteral("qt.qpa.plugin"),
           QStringLiteral("Could not find the Qt platform plugin \"nonsense\" in \"\"")}},
         QStringLiteral("This application failed to start because no Qt platform plugin could be "
                        "initialized. Reinstalling the application may fix this problem."),
         {.qt_qpa_platform = QStringLiteral("nonsense")},
         {"QT_QPA_PLATFORM='nonsense'",
          "Qt tried nonsense (Could not find the Qt platform plugin \"nonsense\" in \"\")"}},
        {"a plugin that ends the start itself",
         {},
         QStringLiteral("Could not open the frame buffer device. Giving up."),
         {.qt_qpa_platform = QStringLiteral("linuxfb")},
         {"): Could not open the frame buffer device; run the program"}},
    };
    for (const Case& c : cases) {
        const std::string line = NoDisplayLine(c.said, c.fatal, c.setting);
        for (const std::string& words : c.words) {
            EXPECT_NE(line.find(words), std::string::npos) << c.what << ": " << line;
        }
        // Six of the seven fatal texts contain this word, so copying one whole into the line would
        // fail here.
        EXPECT_EQ(line.find("Reinstalling"), std::string::npos) << c.what << ": " << line;
        // A line break at the very end would fail too.
        EXPECT_EQ(line.find('\n'), std::string::npos) << c.what << ": " << line;
    }
}

// The rows vary the type and the category separately: under "qt.qpa.plugin" info is held and debug
// is not, and "qt.qpafake" shows that the match must respect the dot after "qpa".
TEST(NoDisplayWordsTest, OnlyThePlatformPluginsWordsAreHeldForTheLine) {
    struct Case {
        // Qt's values don't rise with severity: QtInfoMsg is numbered above QtFatalMsg, so a plain
        // numeric comparison would misplace it.
        QtMsgType type;
        const char* category;
        bool held;
    };
    const Case cases[] = {
        {QtWarningMsg, "qt.qpa.xcb", true},
        {QtCriticalMsg, "qt.qpa.wayland", true},
        // Qt 6.4 tells the plugin it gave up on at the info level.
        {QtInfoMsg, "qt.qpa.plugin", true},
        {QtDebugMsg, "qt.qpa.plugin", false},
        {QtWarningMsg, "default", false},
        {QtWarningMsg, "qt.accessibility.atspi", false},
        {QtWarningMsg, "qt.qpafake", false},
    };
    for (const Case& c : cases) {
        // Two rows share the category printed here; the expected value in the failure tells them
        // apart.
        EXPECT_EQ(ForTheLine(c.type, QString::fromUtf8(c.category)), c.held) << c.category;
    }
}

}  // namespace
