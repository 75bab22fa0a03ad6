// Writing a picture to a file as SVG, PNG or PDF, chosen by the file's suffix. The painting is
// the caller's; the file is written whole or not at all (a failed export leaves an existing
// file as it was).
#pragma once

#include <QSize>
#include <QString>
#include <functional>

class QPainter;

enum class TPictureFormat { Svg, Png, Pdf };

// The format a file name's suffix (".svg", ".png", ".pdf", any case) names; false for others.
bool PictureFormatOf(const QString& path, TPictureFormat* format);

// The largest picture written as PNG, per side, in pixels.
inline constexpr int kMaxPngSide = 16384;

// Paints a picture of size (pixels; one PDF point each) with paint, on a white background,
// into path. False with a message for the user in error when the suffix names no format, the
// picture is too large for PNG, or the file cannot be written.
bool WritePicture(const QString& path, QSize size, const QString& title,
                  const std::function<void(QPainter&)>& paint, QString* error);
