/*
 * Judges from pixels whether a window shows its content, and collects the readings to judge. A
 * Painting takes one shot when it is made and, through a callback on the screen's event batches,
 * another whenever drawing has come after its newest shot. WaitFor and Settle let the screen
 * process events, so the list can grow while they wait. FirstShowing needs the image Settle
 * returned and looks back through the list for the earliest shot that matches it.
 */
#include "drawn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "driver.h"

namespace driver {
namespace {

// Sums the differences of the three colour channels, from 0 to 765. For 0xf0f0f0 and 0xc8c8c8 each
// channel differs by 40, giving 120, which just reaches the limit for strong contrast used below.
int Distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        sum += std::abs(static_cast<int>((a >> shift) & 0xffU) -
                        static_cast<int>((b >> shift) & 0xffU));
    }
    return sum;
}

std::uint32_t MostCommon(const Image& image, int row, int from, int to) {
    std::unordered_map<std::uint32_t, int> counts;
    std::uint32_t best = 0;
    int most = 0;
    for (int x = from; x < to; ++x) {
        const int count = ++counts[image.At(x, row)];
        // A tie keeps the colour that reached the count first; an empty span gives 0.
        if (count > most) {
            most = count;
            best = image.At(x, row);
        }
    }
    return best;
}

// At least `share` of the points (x, y) for t in [from, to) (a line along
// an edge) differ from the face colour `face(t)`.
template <typename Point, typename Face>
bool StandsOut(int from, int to, Point point, Face face, double share) {
    int differing = 0;
    for (int t = from; t < to; ++t) {
        // Any difference counts here, even one step in one channel, so a faint outline is enough.
        differing += point(t) != face(t) ? 1 : 0;
    }
    return differing >= share * (to - from);
}

bool ButtonDrawn(const Image& image, const Box& box) {
    // Image::At does not check its range, so a box that reaches outside the image must be turned
    // away first. The minimum size keeps the spans below from being empty.
    if (box.x < 0 || box.y < 0 || box.x + box.width > image.width ||
        box.y + box.height > image.height || box.width < 16 || box.height < 16) {
        return false;
    }
    // The face: the middle half of the rows, inside the outline.
    const int top = box.y + box.height / 4;
    // A box at (16, 11) of 89 x 33 gives rows 19 to 34 and columns 20 to 100: 1296 points, of
    // which at least 778 must have their row's face colour.
    const int bottom = box.y + 3 * box.height / 4;
    const int left = box.x + 4;
    const int right = box.x + box.width - 4;
    std::vector<std::uint32_t> face;
    long even = 0;
    long caption = 0;
    for (int y = top; y < bottom; ++y) {
        // Each row has its own face colour, so a face shaded from top to bottom still counts as
        // even.
        face.push_back(MostCommon(image, y, left, right));
        for (int x = left; x < right; ++x) {
            const std::uint32_t pixel = image.At(x, y);
            even += pixel == face.back() ? 1 : 0;
            const bool middle = x >= box.x + box.width / 4 && x < box.x + 3 * box.width / 4;
            caption += middle && Distance(pixel, face.back()) >= 120 ? 1 : 0;
        }
    }
    // A weave or noise has no even face; a caption has some dark pixels.
    if (even < 0.6 * static_cast<double>((bottom - top) * (right - left)) || caption < 6) {
        return false;
    }
    const auto face_at = [&](int y) { return face[static_cast<std::size_t>(y - top)]; };
    const auto side = [&](int x) {
        return StandsOut(
            top, bottom, [&](int y) { return image.At(x, y); }, face_at, 0.8);
    };
    // The top and bottom outlines lie outside the sampled rows, so they are compared with the
    // nearest sampled row's colour. The corners are left out, so rounding them does not matter.
    const auto across = [&](int y, std::uint32_t colour) {
        return StandsOut(
            box.x + box.width / 4, box.x + 3 * box.width / 4, [&](int x) { return image.At(x, y); },
            [&](int) { return colour; }, 0.8);
    };
    bool left_edge = false;
    bool right_edge = false;
    bool top_edge = false;
    bool bottom_edge = false;
    // Each side may have its outline on any of its outer three pixel lines, independently of the
    // other sides.
    for (int inset = 0; inset < 3; ++inset) {
        left_edge = left_edge || side(box.x + inset);
        right_edge = right_edge || side(box.x + box.width - 1 - inset);
        top_edge = top_edge || across(box.y + inset, face.front());
        bottom_edge = bottom_edge || across(box.y + box.height - 1 - inset, face.back());
    }
    return left_edge && right_edge && top_edge && bottom_edge;
}

}  // namespace

bool ButtonsDrawn(const Image& image, const std::vector<Box>& buttons) {
    for (const Box& box : buttons) {
        if (!ButtonDrawn(image, box)) {
            return false;
        }
    }
    return true;
}

long Differences(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) {
        // The larger count is used, so an empty image differs from a filled one in every pixel.
        return static_cast<long>(std::max(a.pixels.size(), b.pixels.size()));
    }
    long count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        count += a.pixels[i] != b.pixels[i] ? 1 : 0;
    }
    return count;
}

long Ink(const Image& image) {
    std::unordered_map<std::uint32_t, long> counts;
    long most = 0;
    for (const std::uint32_t pixel : image.pixels) {
        // The highest count is kept as the counts grow; an empty or single-coloured image ends
        // with no ink.
        most = std::max(most, ++counts[pixel]);
    }
    return static_cast<long>(image.pixels.size()) - most;
}

bool ShowsSettled(const Image& shot, const Image& settled) {
    // Images of different size always fail here, because their difference is at least the whole
    // settled image and so exceeds a quarter of its ink. The loop below can therefore use one
    // index for both.
    if (shot.pixels.empty() || Differences(shot, settled) > Ink(settled) / 4) {
        return false;
    }
    // A change of shade is allowed over a quarter of the ink; ink where
    // there was none (another text, a frame not yet drawn) only on a few
    // pixels.
    long strong = 0;
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
        strong += Distance(shot.pixels[i], settled.pixels[i]) >= 120 ? 1 : 0;
    }
    // With 1000 pixels of ink, 250 may differ and 20 of those strongly. With 100, a fiftieth would
    // be 2, so the floor of 4 applies.
    return strong <= std::max(4L, Ink(settled) / 50);
}

void WriteImage(const Image& image, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot write " + path);
    }
    // A binary PPM: after this header come three bytes a pixel, row after row without padding.
    std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (const std::uint32_t pixel : image.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, file);
    }
    std::fclose(file);
}

Painting::Painting(Screen& screen, Window window, double since)
    : screen_(screen), window_(window), since_(since) {
    // The callback looks at the newest shot, so one must exist before it is registered.
    Take();
    screen_.WatchBatches([this] {
        if (screen_.DrawnAfter(window_, shots_.back(), since_)) {
            Take();
        }
    });
}

// The callback holds a pointer to this object and must not outlive it.
Painting::~Painting() { screen_.WatchBatches(nullptr); }

// Drawing that reached us with the reading, or while it was on its way, and
// came after it: no later batch may come to say so, so it is read at once.
void Painting::Take() {
    do {
        shots_.push_back(screen_.Capture(window_, since_));
    } while (screen_.DrawnAfter(window_, shots_.back(), since_));
}

std::optional<Shot> Painting::WaitFor(const std::function<bool(const Image&)>& done,
                                      double timeout_ms) {
    // Kept between calls of the condition, so each shot is judged once, including those taken
    // before the wait began. It is an index because the vector may move its elements as it grows.
    std::size_t checked = 0;
    std::optional<Shot> found;
    screen_.WaitUntil(
        [&] {
            for (; checked < shots_.size(); ++checked) {
                if (done(shots_[checked].image)) {
                    found = shots_[checked];
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

Shot Painting::Settle(double quiet_ms, double timeout_ms) {
    const double deadline = Now() + timeout_ms;
    for (;;) {
        // Worked out afresh each round, since new drawing pushes it back: with 50 ms of quiet, a
        // drawing at 1000 gives 1050, and another at 1030 moves that to 1080. The deadline ends
        // the wait even if drawing goes on.
        const double quiet_until = shots_.back().drawn_at + quiet_ms;
        const double now = Now();
        if (now >= quiet_until || now >= deadline) {
            break;
        }
        screen_.Pump(std::min(quiet_until, deadline));
    }
    Take();
    return shots_.back();
}

// The reference may point into the list of shots, so it is good only until another shot is added.
const Shot& Painting::FirstShowing(const Shot& settled) const {
    for (const Shot& shot : shots_) {
        if (ShowsSettled(shot.image, settled.image)) {
            return shot;
        }
    }
    return shots_.back();
}

}  // namespace driver
