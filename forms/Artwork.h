// The program's pictures, drawn with Qt when first asked for: the background screen's logo, the
// wizard's side picture, the new-database dialog's picture and the application icon.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap VelmLogo();             // 113 x 80, yellow on blue
QPixmap VelmSidePicture();      // 120 x 258
QPixmap VelmDatabasePicture();  // 32 x 32, with a transparent background
QPixmap VelmIconPixmap();       // 32 x 32
QIcon VelmIcon();
