// What the X server says was drawn, and what a window shows: the Damage
// extension reports every drawing to every top-level window, and a window's
// pixels are read back with GetImage. With no compositing a window that has
// not painted shows whatever was under it, so a map says nothing of what a
// person sees; these say when it changed and what it then showed.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace driver {

// A window's pixels as 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// One reading of a window, with the arrival of the last drawing the server
// had done to it when it was read (or, with none since the watch began,
// the time of the reading itself, marked late).
struct Shot {
    Image image;
    double drawn_at = 0;
    bool late = false;
    unsigned long serial = 0;  // The GetImage request's: later drawing has one as large.
};

class DamageLog {
  public:
    explicit DamageLog(Display* display);

    // From its creation on: a window's first drawing can follow its map by
    // a tenth of a millisecond.
    void Watch(Window window);
    // True when `event` was a report of drawing, which is then recorded.
    bool Handle(const XEvent& event, double arrived);

    // The arrival of the last drawing to `window` done before request
    // `serial` and arrived at or after `since`.
    std::optional<double> LastBefore(Window window, unsigned long serial, double since) const;
    // Whether `window` was drawn to after request `serial`, or at all since `since`.
    bool DrawnAfter(Window window, unsigned long serial, double since) const;

    // The window's pixels now (none when it is not viewable), and in
    // `serial` the request that read them. The caller handles the events
    // that came in with the reply before asking when it was drawn.
    Image Read(Window window, unsigned long& serial);

  private:
    struct Drawing {
        unsigned long serial;  // Of our last request the server had done.
        double arrived;
    };

    Display* display_;
    int event_base_ = 0;
    std::map<Window, std::vector<Drawing>> drawings_;
};

}  // namespace driver
