/*
 * Writes a caller-painted picture to a file as SVG, PNG or PDF, choosing the format from the
 * path's suffix through PictureFormatOf. WritePicture checks the format and size first, then
 * paints through a QSaveFile, so the target is replaced only when painting and saving both
 * succeed. One shared lambda paints a white background and then the caller's painting on whichever
 * device the format builds. Every failure returns false with a user message in error.
 */
#include "diagram/picture_file.h"

#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>

bool PictureFormatOf(const QString& path, TPictureFormat* format) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("svg")) {
        *format = TPictureFormat::Svg;
    } else if (suffix == QLatin1String("png")) {
        *format = TPictureFormat::Png;
    } else if (suffix == QLatin1String("pdf")) {
        *format = TPictureFormat::Pdf;
    } else {
        // On an unknown suffix, *format is left unchanged.
        return false;
    }
    return true;
}

bool WritePicture(const QString& path, QSize size, const QString& title,
                  const std::function<void(QPainter&)>& paint, QString* error) {
    TPictureFormat format;
    if (!PictureFormatOf(path, &format)) {
        *error = QStringLiteral("不支持的文件类型，请选择 SVG、PNG 或 PDF: %1").arg(path);
        return false;
    }
    // A zero or negative side becomes 1, so (0, 300) is painted as (1, 300) and every device has a
    // drawable area.
    size = size.expandedTo(QSize(1, 1));
    if (format == TPictureFormat::Png &&
        (size.width() > kMaxPngSide || size.height() > kMaxPngSide)) {
        *error = QStringLiteral("图表太大 (%1 x %2 像素)，无法导出为PNG；请缩小或导出为SVG、PDF")
                     .arg(size.width())
                     .arg(size.height());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("无法写入文件: %1 (%2)").arg(path, file.errorString());
        return false;
    }
    auto draw = [&](QPaintDevice& device) {
        QPainter painter(&device);
        // A painter that could not begin on the device counts as a failed export, so nothing is
        // committed.
        if (!painter.isActive()) return false;
        painter.setRenderHint(QPainter::Antialiasing, format != TPictureFormat::Png);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The white fill covers the whole picture before the caller paints, since a fresh QImage
        // holds undefined pixels.
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        paint(painter);
        return painter.end();
    };
    bool drawn = false;
    switch (format) {
        case TPictureFormat::Svg: {
            QSvgGenerator svg;
            svg.setOutputDevice(&file);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(0, 0), size));
            svg.setTitle(title);
            drawn = draw(svg);
            break;
        }
        case TPictureFormat::Png: {
            QImage image(size, QImage::Format_RGB32);
            // The image is encoded into the file only if painting succeeded.
            drawn = draw(image) && image.save(&file, "PNG");
            break;
        }
        case TPictureFormat::Pdf: {
            QPdfWriter pdf(&file);
            pdf.setTitle(title);
            pdf.setCreator(QStringLiteral("Korvessa"));
            // One pixel of the picture is one point of the page.
            pdf.setResolution(72);
            pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(size), QPageSize::Point),
                                          QPageLayout::Portrait, QMarginsF()));
            drawn = draw(pdf);
            break;
        }
    }
    // commit() replaces the target only on success; cancelWriting() discards the temporary output,
    // so an existing file keeps its old contents.
    if (!drawn || !file.commit()) {
        file.cancelWriting();
        *error = QStringLiteral("导出失败，文件未写入: %1 (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}
