#include "Twips.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void initPictures() { Q_INIT_RESOURCE(pictures); }

static void loadPictures()
{
    static const bool loaded = (initPictures(), true);
    (void)loaded;
}

// Drawn at the screens' scale: a pixmap made at 1x is blown up, blurred, at 200 %.
QPixmap picturePixmap(const QString& name, const QSize& size)
{
    loadPictures();
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QSvgRenderer renderer(QStringLiteral(":/pictures/") + name);
    QPixmap pm(size * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

// The SVG itself, drawn at whatever size and scale the icon is asked for.
QIcon picture(const QString& name)
{
    loadPictures();
    return QIcon(QStringLiteral(":/pictures/") + name);
}
