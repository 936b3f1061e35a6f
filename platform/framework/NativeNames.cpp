/*
 * Converts file names between raw bytes and QString without losing bytes that are not UTF-8.
 * fileNameFromBytes turns each such byte into a lone low surrogate, and fileNameToBytes turns it
 * back. displayedFileName replaces these units for showing, which cannot be undone.
 * absoluteFileName uses the same decoding for the current folder, so its result can be turned back
 * into the real path.
 */
#include "vistamorra/framework/NativeNames.h"

#include <QDir>

#include <unistd.h>

#include <cerrno>

#include <vector>

namespace {

// Byte E9 becomes U+DCE9. Valid UTF-8 never decodes to a lone surrogate, so an escaped byte cannot
// be confused with text.
constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at bytes[at], or 0. Overlong
// forms, encoded surrogates and code points beyond U+10FFFF are not valid.
int validSequenceLength(const QByteArray& bytes, qsizetype at) {
  const auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byteAt(at);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte needs a narrower range: E0 80 would start an overlong form, ED A0 a
    // surrogate, F0 80 an overlong form and F4 90 a value above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  const unsigned char second = byteAt(at + 1);
  if (second < low || second > high) return 0;
  for (int i = 2; i < length; ++i)
    if (!isContinuation(byteAt(at + i))) return 0;
  return length;
}

// Starts at 80, because a lower byte is valid by itself and is never escaped.
bool isEscapedByte(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }

}  // namespace

QString fileNameFromBytes(const QByteArray& bytes) {
  QString name;
  name.reserve(bytes.size());
  qsizetype at = 0;
  while (at < bytes.size()) {
    const int length = validSequenceLength(bytes, at);
    if (length == 0) {
      name += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at])));
      // Moves on by one byte only, so decoding picks up again right after it: 61 E9 62 gives "a",
      // U+DCE9, "b".
      ++at;
    } else {
      name += QString::fromUtf8(bytes.constData() + at, length);
      at += length;
    }
  }
  return name;
}

QByteArray fileNameToBytes(const QString& name) {
  QByteArray bytes;
  bytes.reserve(name.size());
  qsizetype runStart = 0;
  const auto flushText = [&](qsizetype end) {
    if (end > runStart) bytes += QStringView(name).mid(runStart, end - runStart).toUtf8();
  };
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    // A low surrogate after a high one is half of a real character.
    const bool paired = i > 0 && name[i - 1].isHighSurrogate();
    // U+10080 is stored as D800 DC80, and its second half would pass for byte 80 if the pair were
    // not checked.
    if (isEscapedByte(unit) && !paired) {
      flushText(i);
      bytes += static_cast<char>(unit - kEscapeBase);
      runStart = i + 1;
    }
  }
  flushText(name.size());
  return bytes;
}

bool hasUndecodableBytes(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (isEscapedByte(name[i].unicode()) && !(i > 0 && name[i - 1].isHighSurrogate())) return true;
  }
  return false;
}

QString displayedFileName(const QString& name) {
  QString shown = name;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (isEscapedByte(shown[i].unicode()) && !(i > 0 && name[i - 1].isHighSurrogate())) {
      shown[i] = QChar::ReplacementCharacter;
    }
  }
  return shown;
}

QString absoluteFileName(const QString& name) {
  // An empty name stays empty and does not become the current folder.
  if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return QDir::cleanPath(name);
  // Qt's own current folder is decoded, and loses the bytes of a folder
  // whose name is not UTF-8.
  std::vector<char> folder(4096);
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on. Any other
    // error falls back on Qt's answer.
    if (errno != ERANGE) return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + name);
    folder.resize(folder.size() * 2);
  }
  return QDir::cleanPath(fileNameFromBytes(QByteArray(folder.data())) + QLatin1Char('/') + name);
}
