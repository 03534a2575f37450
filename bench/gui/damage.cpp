/*
 * Records when each watched window was drawn to and decides which of those drawings a given
 * reading of its pixels contains. Watch opens a list for a window, Handle appends each damage
 * report to it, and Read hands back the pixels with the serial of the request that fetched them.
 * LastBefore and DrawnAfter then split the list at that serial: smaller serials are in the image,
 * equal or larger ones came after it. Events that arrived with the reply must go through Handle
 * before either is asked.
 */
#include "damage.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "driver.h"

namespace driver {

DamageLog::DamageLog(Display* display) : display_(display) {
    int error_base = 0;
    if (!XDamageQueryExtension(display_, &event_base_, &error_base)) {
        Fail("the X server has no DAMAGE extension");
    }
    int major = 1;
    int minor = 1;
    // The extension expects a client to announce its version before its other requests, so this
    // comes ahead of any XDamageCreate.
    XDamageQueryVersion(display_, &major, &minor);
}

void DamageLog::Watch(Window window) {
    // Every rectangle as it is drawn: no subtracting, so the arrival of each
    // drawing is known, whatever the driver was doing then.
    XDamageCreate(display_, window, XDamageReportRawRectangles);
    // Indexing creates the empty list. Handle drops reports for windows that have none.
    drawings_[window];
}

bool DamageLog::Handle(const XEvent& event, double arrived) {
    if (event.type != event_base_ + XDamageNotify) {
        return false;
    }
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
    const auto it = drawings_.find(damage.drawable);
    if (it != drawings_.end()) {
        it->second.push_back({damage.serial, arrived});
    }
    // True even for a window that is not in the map: the event was still a damage report and is
    // used up.
    return true;
}

std::optional<double> DamageLog::LastBefore(Window window, unsigned long serial,
                                            double since) const {
    const auto it = drawings_.find(window);
    std::optional<double> last;
    if (it == drawings_.end()) {
        return last;
    }
    // An event carries the serial of our last request the server had done
    // when it drew: smaller than the GetImage's, and the drawing is in it.
    for (const Drawing& drawing : it->second) {
        // No early exit: the list is in order of handling, so the final match is the latest.
        if (drawing.serial < serial && drawing.arrived >= since) {
            last = drawing.arrived;
        }
    }
    return last;
}

bool DamageLog::DrawnAfter(Window window, unsigned long serial, double since) const {
    const auto it = drawings_.find(window);
    if (it == drawings_.end()) {
        return false;
    }
    for (const Drawing& drawing : it->second) {
        // An equal serial means the server had already done that request when it drew. If the read
        // was request 120, a drawing marked 119 is in the image and one marked 120 is not.
        if (drawing.serial >= serial && drawing.arrived >= since) {
            return true;
        }
    }
    return false;
}

Image DamageLog::Read(Window window, unsigned long& serial) {
    XWindowAttributes attributes{};
    Image image;
    // Gives the caller a serial even when the window turns out not to be viewable.
    serial = NextRequest(display_);
    if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return image;
    }
    // Taken again because the attribute query used up request numbers. No other request may come
    // between this and XGetImage, or the serial would not be the read's.
    serial = NextRequest(display_);
    XImage* read = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (read == nullptr) {
        return image;  // Unmapped meanwhile.
    }
    image.width = read->width;
    image.height = read->height;
    image.pixels.resize(static_cast<std::size_t>(image.width) *
                        static_cast<std::size_t>(image.height));
    // With this layout a pixel can be loaded as one 32-bit word already in 0xRRGGBB form; other
    // layouts take the slower XGetPixel.
    const bool direct = read->bits_per_pixel == 32 && read->byte_order == LSBFirst &&
                        read->red_mask == 0xff0000 && read->green_mask == 0xff00 &&
                        read->blue_mask == 0xff;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t pixel = 0;
            if (direct) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    read->data + static_cast<std::ptrdiff_t>(y) * read->bytes_per_line);
                // The top byte holds no colour, so it is cleared to let equal colours compare
                // equal.
                pixel = row[x] & 0xffffffU;
            } else {
                pixel = static_cast<std::uint32_t>(XGetPixel(read, x, y)) & 0xffffffU;
            }
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(x)] = pixel;
        }
    }
    XDestroyImage(read);
    return image;
}

}  // namespace driver
