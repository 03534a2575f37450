// request-worker without its first drawing during the map
// (platform/qt/startup/PrePaint.h), to be measured beside itself in the same
// turns: the link sends the layer's two calls here (--wrap), so that every
// other object is the one request-worker is built from.
class QWidget;

extern "C" {

// SendRequestsNow(): the requests go when the event loop next waits, as Qt has it.
void __wrap__Z15SendRequestsNowv() {}

// PaintWhileMapping(QWidget&): the first drawing is Qt's, once the window is mapped.
void __wrap__Z17PaintWhileMappingR7QWidget(QWidget& /*window*/) {}
}
