#include "Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 64, 192);
const QColor kYellow(255, 255, 0);
const QColor kGold(255, 204, 0);

// A database drum: an elliptic top over a body, the usual picture of a database.
void DrawDrum(QPainter& p, const QRectF& r, const QColor& body, const QColor& edge) {
    const qreal capH = r.height() / 4;
    QPainterPath path;
    path.moveTo(r.left(), r.top() + capH / 2);
    path.lineTo(r.left(), r.bottom() - capH / 2);
    path.arcTo(QRectF(r.left(), r.bottom() - capH, r.width(), capH), 180, 180);
    path.lineTo(r.right(), r.top() + capH / 2);
    path.arcTo(QRectF(r.left(), r.top(), r.width(), capH), 0, 180);
    p.setPen(QPen(edge, 1));
    p.setBrush(body);
    p.drawPath(path);
    p.setBrush(body.lighter(130));
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), capH));
    p.setBrush(Qt::NoBrush);
    for (int band = 1; band <= 2; ++band) {
        const qreal y = r.top() + band * (r.height() - capH) / 3;
        p.drawArc(QRectF(r.left(), y, r.width(), capH), 180 * 16, 180 * 16);
    }
}

}  // namespace

QPixmap VelmLogo() {
    QPixmap pm(113, 80);
    pm.fill(kNavy);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kYellow, 2));
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 2, 109, 76), 10, 10);
    // A stylised capital "В" with a yellow sweep under it.
    QFont f(QStringLiteral("Times New Roman"));
    f.setPixelSize(54);
    f.setBold(true);
    f.setItalic(true);
    p.setFont(f);
    p.setPen(kYellow);
    p.drawText(QRectF(0, -4, 113, 70), Qt::AlignCenter, QStringLiteral("В"));
    QPainterPath sweep;
    sweep.moveTo(14, 66);
    sweep.cubicTo(40, 54, 74, 78, 100, 60);
    p.setPen(QPen(kGold, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(sweep);
    return pm;
}

QPixmap VelmSidePicture() {
    QPixmap pm(120, 258);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 258);
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kBlue);
    p.fillRect(pm.rect(), g);
    // Three drums stacked, as a server holding databases.
    DrawDrum(p, QRectF(30, 40, 60, 48), kGold, kNavy);
    DrawDrum(p, QRectF(30, 100, 60, 48), kGold, kNavy);
    DrawDrum(p, QRectF(30, 160, 60, 48), kYellow, kNavy);
    p.setPen(QPen(kYellow, 2));
    p.drawLine(12, 232, 108, 232);
    QFont f(QStringLiteral("Times New Roman"));
    f.setPixelSize(16);
    f.setBold(true);
    f.setItalic(true);
    p.setFont(f);
    p.drawText(QRectF(0, 234, 120, 22), Qt::AlignCenter, QStringLiteral("Вельмира"));
    return pm;
}

QPixmap VelmDatabasePicture() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawDrum(p, QRectF(5, 2, 22, 28), kGold, kNavy);
    p.setPen(QPen(kBlue, 3));
    p.drawLine(QPointF(24, 18), QPointF(24, 30));
    p.drawLine(QPointF(18, 24), QPointF(30, 24));
    return pm;
}

QPixmap VelmIconPixmap() {
    QPixmap pm(32, 32);
    pm.fill(kNavy);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawDrum(p, QRectF(6, 3, 20, 26), kYellow, kNavy);
    return pm;
}

QIcon VelmIcon() { return QIcon(VelmIconPixmap()); }
