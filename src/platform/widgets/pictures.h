#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

/** The program's icon: the desktop theme's where Orvane is installed, else the built-in picture (a resource). */
QIcon programIcon(const QString& builtInPicture);

/**
 * A built-in picture at `size` (device-independent pixels) for a screen of scale `devicePixelRatio`. The
 * pictures are pixel art: Qt would smooth them when it enlarges them, so they are enlarged here pixel by pixel.
 */
QPixmap sharpPicture(const QString& resource, QSize size, qreal devicePixelRatio);
