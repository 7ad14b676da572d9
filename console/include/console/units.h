// The platform's window units and fonts in Qt terms.
//
// Positions and sizes of the console's controls are given in the platform's
// window units; at 96 DPI a unit is 7/32 of a pixel across and 1/4 of a pixel
// down. Pixels are rounded to the nearest whole pixel (halves up).
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace console {

int units_to_px_x(int units);
int units_to_px_y(int units);
// x, y, width, height in units to a rectangle in pixels.
QRect units_to_rect(int x, int y, int width, int height);

// A font of `face` at `points`, weight 400, with fallbacks for machines that
// lack the face: "Tahoma" falls back to DejaVu Sans Condensed (about as
// wide), then DejaVu Sans; "宋体" (SimSun) to Noto
// Serif CJK SC; both then to Noto Sans CJK SC, which carries the Chinese texts.
QFont platform_font(const QString& face, int points);

}  // namespace console
