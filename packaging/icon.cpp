// corvant-icon: writes the program's icon, a display set above the plug of
// its RS-232 line, as SVG and as the PNG sizes of the hicolor theme, from
// one table of shapes so that the two cannot drift apart.
//
//   corvant-icon OUTDIR   -> OUTDIR/corvant-master.svg,
//                            OUTDIR/<n>x<n>/corvant-master.png
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Coordinates on a 256 x 256 canvas.
struct Shape {
  enum Kind { Rect, Circle, Polygon } kind;
  std::vector<double> v;  // Rect: x y w h radius; Circle: cx cy r; Polygon: x y pairs
  const char* fill;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> s = {
      {Shape::Rect, {8, 8, 240, 240, 40}, "#1c3a78"},      // tile
      {Shape::Rect, {32, 36, 192, 132, 10}, "#ece9d8"},    // bezel, button face
      {Shape::Rect, {44, 48, 168, 108, 4}, "#004e98"},     // screen, the desktop blue
      {Shape::Rect, {60, 66, 96, 12, 3}, "#ffffff"},       // lines of a result
      {Shape::Rect, {60, 88, 136, 12, 3}, "#ffffff"},
      {Shape::Rect, {60, 110, 72, 12, 3}, "#ffffff"},
      {Shape::Rect, {60, 132, 112, 12, 3}, "#ff0000"},     // a setting changed, in red
      {Shape::Rect, {116, 168, 24, 18, 0}, "#ece9d8"},     // cable
      {Shape::Polygon, {68, 186, 188, 186, 174, 234, 82, 234}, "#ece9d8"},  // D-sub shell
      {Shape::Polygon, {78, 194, 178, 194, 167, 226, 89, 226}, "#71706a"},
  };
  for (int i = 0; i < 5; ++i) s.push_back({Shape::Circle, {98.0 + 15 * i, 204, 5}, "#ffd700"});
  for (int i = 0; i < 4; ++i) s.push_back({Shape::Circle, {105.5 + 15 * i, 217, 5}, "#ffd700"});
  return s;
}

bool WriteSvg(const QString& path) {
  std::ofstream out(path.toStdString());
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
         "viewBox=\"0 0 256 256\">\n";
  for (const Shape& s : Shapes()) {
    const auto& v = s.v;
    if (s.kind == Shape::Rect)
      out << "  <rect x=\"" << v[0] << "\" y=\"" << v[1] << "\" width=\"" << v[2]
          << "\" height=\"" << v[3] << "\" rx=\"" << v[4] << "\"";
    else if (s.kind == Shape::Circle)
      out << "  <circle cx=\"" << v[0] << "\" cy=\"" << v[1] << "\" r=\"" << v[2] << "\"";
    else {
      out << "  <polygon points=\"";
      for (std::size_t i = 0; i < v.size(); i += 2)
        out << (i ? " " : "") << v[i] << "," << v[i + 1];
      out << "\"";
    }
    out << " fill=\"" << s.fill << "\"/>\n";
  }
  out << "</svg>\n";
  return static_cast<bool>(out);
}

QImage Render(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);
  p.setPen(Qt::NoPen);
  for (const Shape& s : Shapes()) {
    p.setBrush(QColor(QString::fromLatin1(s.fill)));
    const auto& v = s.v;
    if (s.kind == Shape::Rect) {
      p.drawRoundedRect(QRectF(v[0], v[1], v[2], v[3]), v[4], v[4]);
    } else if (s.kind == Shape::Circle) {
      p.drawEllipse(QPointF(v[0], v[1]), v[2], v[2]);
    } else {
      QPolygonF polygon;
      for (std::size_t i = 0; i < v.size(); i += 2) polygon << QPointF(v[i], v[i + 1]);
      p.drawPolygon(polygon);
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvant-icon OUTDIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(dir) || !WriteSvg(dir + QStringLiteral("/corvant-master.svg"))) {
    std::fprintf(stderr, "corvant-icon: cannot write into %s\n", argv[1]);
    return 1;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString sub = dir + QStringLiteral("/%1x%1").arg(size);
    if (!QDir().mkpath(sub) || !Render(size).save(sub + QStringLiteral("/corvant-master.png"))) {
      std::fprintf(stderr, "corvant-icon: cannot write the %dx%d PNG\n", size, size);
      return 1;
    }
  }
  return 0;
}
