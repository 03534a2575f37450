// When a window was drawn, as a person sees it: the shots of a window taken
// after each drawing to it, and what its pixels must show to count.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "damage.h"
#include "screen.h"

namespace driver {

struct Box {
    int x, y, width, height;
};

// Each box shows a button: a face of even colour, an outline that stands
// out from it on all four sides, and a caption (dark pixels unlike the face
// in its middle). What an unpainted window shows (the root's weave or plain
// colour, or the window that was under it) fails: it has no such outline
// around exactly these boxes.
bool ButtonsDrawn(const Image& image, const std::vector<Box>& buttons);

// The pixels in which two images of one window differ (all, if sized apart).
long Differences(const Image& a, const Image& b);
// The pixels of `image` unlike its most common colour: the ink on its face.
long Ink(const Image& image);
// Whether `shot` already shows what `settled` shows: they differ in no more
// than a focus frame's or an activation's change of shade accounts for (a
// quarter of the ink), and in strong contrast (ink on the face, as another
// text or a missing button would be) on no more than a fiftieth of it.
bool ShowsSettled(const Image& shot, const Image& settled);

// A PPM file of `image`, to see what a trial judged.
void WriteImage(const Image& image, const std::string& path);

// Reads `window` after each batch of events that drew to it, from now until
// this goes, counting only the drawing since `since`.
class Painting {
  public:
    Painting(Screen& screen, Window window, double since);
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;
    ~Painting();

    const std::vector<Shot>& Shots() const { return shots_; }
    // The first shot whose image passes `done`, waiting for more drawing.
    std::optional<Shot> WaitFor(const std::function<bool(const Image&)>& done, double timeout_ms);
    // Waits until the window has had no drawing for `quiet_ms`, then reads
    // it: the image it settled on.
    Shot Settle(double quiet_ms, double timeout_ms);
    // The first shot that shows what `settled` does (at worst `settled`).
    const Shot& FirstShowing(const Shot& settled) const;

  private:
    void Take();

    Screen& screen_;
    Window window_;
    double since_;
    std::vector<Shot> shots_;
};

}  // namespace driver
