/*
 * Converts between twips and pixels with integer arithmetic.
 */
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// 15 twips are one device-independent pixel (96 dpi); Qt scales for high-dpi screens.
constexpr int TwipsPerPixel = 15;

constexpr int twipsToPixels(int twips)
{
    // Rounds to the nearest pixel: 22 twips give 29 / 15 = 1, 23 give 30 / 15 = 2. Division
    // truncates toward zero, so negative values subtract 7 instead.
    return (twips + (twips >= 0 ? TwipsPerPixel / 2 : -TwipsPerPixel / 2)) / TwipsPerPixel;
}

constexpr int pixelsToTwips(int pixels)
{
    return pixels * TwipsPerPixel;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

inline QSize twipsSize(int width, int height)
{
    return {twipsToPixels(width), twipsToPixels(height)};
}
