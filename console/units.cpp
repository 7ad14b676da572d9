#include "console/units.h"

#include <QStringList>

namespace console {

int units_to_px_x(int units) { return (units * 7 + 16) / 32; }
int units_to_px_y(int units) { return (units + 2) / 4; }

QRect units_to_rect(int x, int y, int width, int height) {
  return QRect(units_to_px_x(x), units_to_px_y(y), units_to_px_x(width), units_to_px_y(height));
}

QFont platform_font(const QString& face, int points) {
  QStringList families{face};
  if (face.compare("Tahoma", Qt::CaseInsensitive) == 0) {
    families << "DejaVu Sans Condensed"
             << "DejaVu Sans";
  } else if (face == QString::fromUtf8("宋体") || face.compare("SimSun", Qt::CaseInsensitive) == 0) {
    families << "SimSun"
             << "Noto Serif CJK SC";
  }
  families << "Noto Sans CJK SC";
  QFont f;
  f.setFamilies(families);
  f.setPointSize(points);
  f.setWeight(QFont::Normal);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

}  // namespace console
