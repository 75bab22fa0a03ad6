// Writes the application icon as PNG files of the given sizes, for the installed icon set:
// kvs_icon_export DIR SIZE... writes DIR/SIZExSIZE/apps/korvessa.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "ui/icons.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return 2;
    for (int i = 2; i < args.size(); ++i) {
        const int size = args[i].toInt();
        if (size < 1) return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        PaintApplicationIcon(p);
        p.end();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/korvessa.png")))
            return 1;
    }
    return 0;
}
