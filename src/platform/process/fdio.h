#pragma once

#include <QByteArray>

// Writes all of bytes to fd, past interrupted and short writes. On failure errno says why.
bool writeAll(int fd, const QByteArray& bytes);
