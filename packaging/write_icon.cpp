// Writes the program's icon (the one its windows carry) as a PNG file for the desktop entry.
// Usage: velm_write_icon FILE.png   (run on the offscreen platform)
#include "Artwork.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: velm_write_icon FILE.png\n", stderr);
        return 2;
    }
    if (!VelmIconPixmap().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "velm_write_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
