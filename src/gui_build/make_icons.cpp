// Writes the program's icon, drawn by the same code as the window icon, as
// the PNG files of the desktop's icon theme: DIR/<n>x<n>/apps/zent.png.
// Run at build time (offscreen); `cmake --install` copies DIR.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "framework/artwork.h"
#include "res/resource.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zent-icons DIR\n");
        return 1;
    }
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString sub = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        const QPixmap pm = zent::ui::ResourceIconPixmap(zent::id::IDR_MAINFRAME, size);
        if (!QDir().mkpath(sub) || !pm.save(sub + QStringLiteral("/zent.png"), "PNG")) {
            std::fprintf(stderr, "zent-icons: cannot write %s/zent.png\n", sub.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
