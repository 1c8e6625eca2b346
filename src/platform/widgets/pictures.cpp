/*
 * Loads built-in pictures and enlarges them without smoothing, for one exact screen scale or as an
 * icon in several sizes.
 */
#include "platform/widgets/pictures.h"

#include <QImage>

#include <orvaneversion.h>

QPixmap sharpPicture(const QString& resource, QSize size, qreal devicePixelRatio)
{
    const QImage image(resource);
    if (image.isNull())
        return {};
    // A 32 by 32 size at scale 1.5 needs 48 by 48 device pixels; the ratio set below makes them
    // cover 32 by 32 again.
    const QSize device(qRound(size.width() * devicePixelRatio), qRound(size.height() * devicePixelRatio));
    QPixmap picture = QPixmap::fromImage(
        device == image.size() ? image : image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

QIcon programIcon(const QString& builtInPicture)
{
    QIcon builtIn;
    const QImage picture(builtInPicture);
    // A 16 pixel picture is added at 16, 32, 48 and 64, so the icon has sharp sizes to choose
    // from.
    for (int factor = 1; factor <= 4; ++factor)
        builtIn.addPixmap(
            QPixmap::fromImage(picture.scaled(picture.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    return QIcon::fromTheme(QStringLiteral(ORVANE_APP_ID), builtIn);
}
