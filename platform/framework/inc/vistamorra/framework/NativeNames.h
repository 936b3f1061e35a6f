#ifndef VISTAMORRA_NATIVE_NAMES_H
#define VISTAMORRA_NATIVE_NAMES_H

// File names on this system are bytes, and need not be UTF-8: a card
// formatted elsewhere, or an old archive, gives names such as "caf\xe9.jpg"
// in Latin-1. Qt turns such bytes into U+FFFD, and the file can no longer be
// named. Here every byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + byte instead, which no real text holds, so the name
// keeps its bytes through every QString on its way to the file.

#include <QByteArray>
#include <QString>

QString fileNameFromBytes(const QByteArray& bytes);
// The bytes a name from fileNameFromBytes (or any other text) stands for.
QByteArray fileNameToBytes(const QString& name);
// The name to show: each byte that is not UTF-8 as U+FFFD.
QString displayedFileName(const QString& name);
// Whether the name holds bytes that are not UTF-8.
bool hasUndecodableBytes(const QString& name);
// The absolute, cleaned name, the current folder taken by its bytes.
QString absoluteFileName(const QString& name);

#endif
