// Renders the program's icon for the desktop's icon theme: PNGs at the
// drawing's own size and at whole multiples of it, scaled pixel for pixel so
// that they stay the same drawing, and an SVG of the same pixel grid.
//   render-icon ICON.xpm THEME-DIR NAME SIZE...
// writes THEME-DIR/SIZExSIZE/apps/NAME.png for each SIZE and
// THEME-DIR/scalable/apps/NAME.svg.
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

// Returns the exit status, so that main can report and leave in one statement.
int Fail(const QString& message) {
    std::fprintf(stderr, "render-icon: %s\n", qPrintable(message));
    return 1;
}

// Drops the alpha byte, which Svg writes separately, and pads to six digits: 0xFF00000A gives
// #00000a.
QString Hex(QRgb pixel) {
    return QStringLiteral("#%1").arg(pixel & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// One rectangle per run of equal pixels along a row; fully transparent
// pixels are left out.
QByteArray Svg(const QImage& image) {
    // Each size appears twice in the text, and one arg() call fills both places of its number.
    QString svg = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                      "viewBox=\"0 0 %1 %2\" shape-rendering=\"crispEdges\">\n")
                      .arg(image.width())
                      .arg(image.height());
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            const QRgb pixel = image.pixel(x, y);
            // Starting one past x makes every run at least one pixel long, so the outer loop
            // always moves on. A row of colours A A B gives a run at x 0 of width 2 and one at x 2
            // of width 1.
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == pixel) {
                ++end;
            }
            // A transparent run writes nothing, but x still has to move past it below.
            if (qAlpha(pixel) != 0) {
                svg +=
                    QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" fill=\"%4\"")
                        .arg(x)
                        .arg(y)
                        .arg(end - x)
                        .arg(Hex(pixel));
                // The run comparison includes alpha, so one opacity holds for the whole rectangle.
                // An alpha of 128 is written as 0.502.
                if (qAlpha(pixel) != 255) {
                    svg += QStringLiteral(" fill-opacity=\"%1\"")
                               .arg(qAlpha(pixel) / 255.0, 0, 'f', 3);
                }
                svg += QStringLiteral("/>\n");
            }
            x = end;
        }
    }
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

// QSaveFile puts the data in place only on commit(), so a failed open or a short write leaves an
// existing file as it was.
bool Write(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Five counts the program's name, the three fixed arguments and at least one size.
    if (argc < 5) {
        return Fail(QStringLiteral("usage: render-icon ICON.xpm THEME-DIR NAME SIZE..."));
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QDir theme(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    // A failed load stays null through the conversion, so the one check below covers it. It also
    // keeps a zero width from reaching the remainder further down.
    const QImage image = QImage(source).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        return Fail(QStringLiteral("cannot read the image %1").arg(source));
    }
    // One SIZE serves as both width and height, so another shape would be stretched.
    if (image.width() != image.height()) {
        return Fail(QStringLiteral("%1 is %2x%3; an icon is square")
                        .arg(source)
                        .arg(image.width())
                        .arg(image.height()));
    }
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // The first test also catches text that atoi turns into 0, which the remainder alone would
        // let through. For a 32 pixel icon 64 and 96 pass, while 48 leaves 16 and is refused.
        if (size < image.width() || size % image.width() != 0) {
            return Fail(QStringLiteral("%1 is no whole multiple of the icon's %2 pixels")
                            .arg(QString::fromLocal8Bit(argv[i]))
                            .arg(image.width()));
        }
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = theme.filePath(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        // The directory must exist before save() can create the file in it. The fast
        // transformation repeats pixels without blending them, which keeps the edges sharp.
        if (!theme.mkpath(dir) ||
            !image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .save(path, "PNG")) {
            return Fail(QStringLiteral("cannot write %1").arg(path));
        }
    }
    const QString path =
        theme.filePath(QStringLiteral("scalable/apps/") + name + QStringLiteral(".svg"));
    // The SVG is made from the unscaled image, one unit per pixel. It comes after the PNGs, so a
    // failure here leaves those already written.
    if (!theme.mkpath(QStringLiteral("scalable/apps")) || !Write(path, Svg(image))) {
        return Fail(QStringLiteral("cannot write %1").arg(path));
    }
    return 0;
}
