// request-worker without its first drawing during the map
// (platform/qt/startup/PrePaint.h), to be measured beside itself in the same
// turns: the link sends the layer's call here (--wrap), so that every other
// object is the one request-worker is built from.
class QWidget;

extern "C" {

// PaintWhileMapping(QWidget&): the requests go when the event loop next
// waits, and the first drawing is Qt's, once the window is mapped.
void __wrap__Z17PaintWhileMappingR7QWidget(QWidget& /*window*/) {}
}
