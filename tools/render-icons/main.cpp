// Renders an icon drawn as plain SVG paths to PNG files of several sizes,
// with the same painter the program draws its icons with, so that the
// build commits no binary artwork.
//
//     render-icons <drawing.svg> <output folder> <base name> <size>...
//
// writes <output folder>/<base name>-<size>.png for each size. The drawing
// may hold only <path> elements (d, fill, stroke, stroke-width, transform
// "matrix(a,b,c,d,e,f)") whose data the painter understands; anything else
// stops the build rather than drawing less than the source says.
#include "NaiveSvgPainter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

struct Drawing
{
    QVector<Korrin::PathElement> elements;
    QRectF viewBox;
};

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

qreal number(const QString &text, const QString &what)
{
    bool ok = false;
    const qreal v = text.toDouble(&ok);
    if (!ok) fail(QString("%1: \"%2\" is not a number").arg(what, text));
    return v;
}

QColor colour(const QString &text)
{
    if (text == "none") return Qt::transparent;
    const QColor c(text);
    if (!c.isValid()) fail(QString("unknown colour \"%1\"").arg(text));
    return c;
}

// The painter skips what it cannot read and only logs it; here a slip in
// the data is an error.
void checkPathData(const QString &data)
{
    static const QString commands = "MmLlCcAaZz";
    for (const QString &token : data.split(' ', Qt::SkipEmptyParts)) {
        if (token.size() == 1 && token[0].isLetter()) {
            if (!commands.contains(token)) fail(QString("unsupported command \"%1\"").arg(token));
            continue;
        }
        const QStringList parts = token.split(',');
        if (parts.size() > 2) fail(QString("bad coordinate \"%1\"").arg(token));
        for (const QString &p : parts) number(p, "path data");
    }
}

Korrin::PathElement pathElement(const QXmlStreamAttributes &attributes)
{
    Korrin::PathElement e;
    e.fill = Qt::black; // the SVG defaults
    e.strokeWidth = 1.f;
    for (const QXmlStreamAttribute &a : attributes) {
        const QString name = a.qualifiedName().toString();
        const QString value = a.value().toString().simplified();
        if (name == "d") {
            checkPathData(value);
            e.path = value;
        } else if (name == "fill") {
            e.fill = colour(value);
        } else if (name == "stroke") {
            e.stroke = colour(value);
        } else if (name == "stroke-width") {
            e.strokeWidth = float(number(value, "stroke-width"));
        } else if (name == "transform") {
            if (!value.startsWith("matrix(") || !value.endsWith(')')) {
                fail(QString("transform \"%1\" is not a matrix(...)").arg(value));
            }
            const QString six = value.mid(7, value.size() - 8).remove(' ');
            if (six.split(',').size() != 6) fail(QString("bad matrix \"%1\"").arg(value));
            for (const QString &p : six.split(',')) number(p, "transform");
            e.transform = Korrin::SvgMatrix(six);
        } else if (name != "id") {
            fail(QString("unsupported path attribute \"%1\"").arg(name));
        }
    }
    if (e.path.isEmpty()) fail("path without data");
    return e;
}

Drawing readDrawing(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) fail(QString("cannot open %1").arg(fileName));
    QXmlStreamReader xml(&file);
    Drawing drawing;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("svg")) {
            const QStringList box = xml.attributes().value("viewBox").toString()
                                        .split(QRegularExpression("[ ,]+"), Qt::SkipEmptyParts);
            if (box.size() != 4) fail("the svg element needs a viewBox of four numbers");
            drawing.viewBox = QRectF(number(box[0], "viewBox"), number(box[1], "viewBox"),
                                     number(box[2], "viewBox"), number(box[3], "viewBox"));
            continue; // descend into it
        }
        if (xml.name() == QLatin1String("path")) {
            drawing.elements.push_back(pathElement(xml.attributes()));
        } else if (xml.name() != QLatin1String("title") && xml.name() != QLatin1String("desc")) {
            fail(QString("unsupported element <%1>").arg(xml.name().toString()));
        }
        xml.skipCurrentElement();
    }
    if (xml.hasError()) {
        fail(QString("%1:%2: %3").arg(fileName).arg(xml.lineNumber()).arg(xml.errorString()));
    }
    if (drawing.viewBox.isEmpty() || drawing.elements.isEmpty()) {
        fail(QString("%1 holds no drawing").arg(fileName));
    }
    return drawing;
}

QImage render(const Korrin::NaiveSvgPainter &painter, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The painter draws at the origin; a drawing that is not square sits
    // in the middle.
    const QRectF view = painter.viewRect();
    const qreal scale = std::min(size / view.width(), size / view.height());
    p.translate((size - view.width() * scale) / 2, (size - view.height() * scale) / 2);
    painter.paint(p, QSizeF(size, size));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <drawing.svg> <output folder> <base name> <size>...\n",
                     argv[0]);
        return 2;
    }
    try {
        const QString source = QString::fromLocal8Bit(argv[1]);
        const QDir outputDir(QString::fromLocal8Bit(argv[2]));
        const QString baseName = QString::fromLocal8Bit(argv[3]);
        QVector<int> sizes;
        for (int i = 4; i < argc; ++i) {
            const int size = int(number(QString::fromLocal8Bit(argv[i]), "size"));
            if (size < 1) fail(QString("bad size %1").arg(argv[i]));
            sizes.push_back(size);
        }

        // No application object: painting paths into an image needs none,
        // and without an application name the painter's notes go to stderr
        // rather than into a debug log under the user's home.
        const Drawing drawing = readDrawing(source);
        const Korrin::NaiveSvgPainter painter(drawing.elements, drawing.viewBox);

        if (!outputDir.exists() && !QDir().mkpath(outputDir.path())) {
            fail(QString("cannot create %1").arg(outputDir.path()));
        }
        for (int size : sizes) {
            const QString name = outputDir.filePath(QString("%1-%2.png").arg(baseName).arg(size));
            if (!render(painter, size).save(name, "PNG")) fail(QString("cannot write %1").arg(name));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render-icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
