#include "Twips.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void initPictures() { Q_INIT_RESOURCE(pictures); }

QPixmap picturePixmap(const QString& name, const QSize& size)
{
    static const bool loaded = (initPictures(), true);
    (void)loaded;
    QSvgRenderer renderer(QStringLiteral(":/pictures/") + name);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    renderer.render(&p);
    return pm;
}

QIcon picture(const QString& name)
{
    QIcon icon;
    icon.addPixmap(picturePixmap(name, {16, 16}));
    icon.addPixmap(picturePixmap(name, {32, 32}));
    return icon;
}
