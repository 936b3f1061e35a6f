#include "PictureFile.h"

#include "vistamorra/picture/FileAccess.h"
#include "FileHeaders.h"
#include "GifCodec.h"
#include "QtImageBridge.h"
#include "RasterEncoders.h"
#include "TiffMessages.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace pictureio {
namespace {

// Enough for the largest accepted picture at four bytes a pixel; Qt's much
// smaller default would refuse pictures that the pixel limit allows.
constexpr int kReaderAllocationLimitMb = static_cast<int>(kMaxPicturePixels * 4 / (1024 * 1024));
constexpr int kJpegQuality = 90;

std::string text(const QString& qtText) { return qtText.toStdString(); }

// Process-wide settings of Qt's readers, made once: loads may run on
// several threads at a time.
void prepareQtReaders() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    QImageReader::setAllocationLimit(kReaderAllocationLimitMb);
    keepTiffMessagesOffStandardError();
  });
}

bool isTruncated(const QByteArray& format, const FileBytes& bytes) {
  if (format == "bmp") return isTruncatedBmp(bytes.data(), bytes.size());
  if (format == "jpeg") return isTruncatedJpeg(bytes.data(), bytes.size());
  if (format == "png") return isTruncatedPng(bytes.data(), bytes.size());
  if (format == "tiff") return isTruncatedTiff(bytes.data(), bytes.size());
  return false;
}

// Before anything is decoded, so that a lying header costs no memory.
bool checkAnnouncedSize(QImageReader& reader, const FileBytes& bytes, long long maxPixels, std::string& error) {
  int64_t width = 0, height = 0;
  if (!declaredSize(bytes.data(), bytes.size(), width, height)) {
    const QSize announced = reader.size();
    if (!announced.isValid()) return true;  // nothing said; the allocation limit still holds
    width = announced.width();
    height = announced.height();
  }
  if (fitsPixelLimit(width, height, maxPixels)) return true;
  error = pixelLimitError(width, height, maxPixels);
  return false;
}

bool decodeWithQt(const FileBytes& bytes, long long maxPixels, Raster& raster, std::string& error) {
  QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  QBuffer device(&view);
  device.open(QIODevice::ReadOnly);
  prepareQtReaders();
  QImageReader reader(&device);
  // Upright, as every viewer shows it: a photo whose camera was turned says
  // so in its orientation tag instead of in its pixels.
  reader.setAutoTransform(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) {
    error = "cannot be decoded: " + text(reader.errorString());
    return false;
  }
  // A cut file first: Qt's TIFF reader reads the whole first directory to
  // tell the size, and the TIFF library would report the cut on standard
  // error.
  if (isTruncated(format, bytes)) {
    error = "is truncated: the " + format.toUpper().toStdString() + " data ends early";
    return false;
  }
  if (!checkAnnouncedSize(reader, bytes, maxPixels, error)) return false;
  QImage image;
  takeTiffError();
  if (!reader.read(&image)) {
    const std::string tiffError = takeTiffError();
    error = "cannot be decoded: " + (tiffError.empty() ? text(reader.errorString()) : tiffError);
    return false;
  }
  if (!fitsPixelLimit(image.width(), image.height(), maxPixels)) {
    error = pixelLimitError(image.width(), image.height(), maxPixels);
    return false;
  }
  Raster decoded = fromQImage(image, declaredIndexBits(bytes.data(), bytes.size()));
  if (decoded.empty()) {
    error = "cannot be converted: out of memory";
    return false;
  }
  raster = std::move(decoded);
  return true;
}

enum class FileFormat { Unknown, Bmp, Jpeg, Gif, Png, Tiff };

FileFormat formatForPath(const std::string& path) {
  const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
  if (suffix == "bmp" || suffix == "dib") return FileFormat::Bmp;
  if (suffix == "jpg" || suffix == "jpeg" || suffix == "jpe") return FileFormat::Jpeg;
  if (suffix == "gif") return FileFormat::Gif;
  if (suffix == "png") return FileFormat::Png;
  if (suffix == "tif" || suffix == "tiff") return FileFormat::Tiff;
  return FileFormat::Unknown;
}

bool encodeWithQt(const QImage& image, const char* format, QByteArray& out, std::string& error,
                  int quality = -1) {
  if (image.isNull()) {
    error = "cannot be converted for saving: out of memory";
    return false;
  }
  QBuffer device(&out);
  device.open(QIODevice::WriteOnly);
  QImageWriter writer(&device, format);
  writer.setQuality(quality);
  if (writer.write(image)) return true;
  error = "cannot be encoded as " + std::string(format) + ": " + text(writer.errorString());
  return false;
}

// 16 bits are saved as 24-bit colour; 32 bits keep alpha.
QImage trueColourImage(const Raster& raster) {
  const QImage image = toQImage(raster);
  return raster.bitsPerPixel == 32 ? image : image.convertToFormat(QImage::Format_RGB888);
}

bool isBlackAndWhite(const std::vector<PaletteEntry>& colours) {
  auto isGrey = [](const PaletteEntry& e, uint8_t level) {
    return e.blue == level && e.green == level && e.red == level;
  };
  return colours.size() == 2 && ((isGrey(colours[0], 0) && isGrey(colours[1], 255)) ||
                                 (isGrey(colours[0], 255) && isGrey(colours[1], 0)));
}

// Qt writes TIFF at 1 bit only as black and white and indexed otherwise at
// 8 bits: other two-colour tables go out at 8 bits to keep their colours.
QImage tiffImage(const Raster& raster) {
  if (!isIndexedDepth(raster.bitsPerPixel)) return trueColourImage(raster);
  const QImage image = toQImage(raster);
  if (raster.bitsPerPixel == 1 && !isBlackAndWhite(raster.colors))
    return image.convertToFormat(QImage::Format_Indexed8);
  return image;
}

bool encodeOwn(const QByteArray& encoded, QByteArray& out, std::string& error) {
  if (encoded.isEmpty()) {
    error = "cannot be encoded: out of memory";
    return false;
  }
  out = encoded;
  return true;
}

bool encode(const Raster& raster, FileFormat format, QByteArray& out, std::string& error) {
  switch (format) {
    case FileFormat::Bmp: return encodeOwn(encodeBmp(raster), out, error);
    case FileFormat::Png:
      if (isIndexedDepth(raster.bitsPerPixel)) return encodeOwn(encodeIndexedPng(raster), out, error);
      return encodeWithQt(trueColourImage(raster), "png", out, error);
    case FileFormat::Tiff: return encodeWithQt(tiffImage(raster), "tiff", out, error);
    case FileFormat::Jpeg: return encodeWithQt(toOpaqueImage(raster), "jpeg", out, error, kJpegQuality);
    case FileFormat::Gif: return encodeGif(raster, out, error);
    case FileFormat::Unknown: break;
  }
  error = "has an extension that matches no picture format (bmp, dib, jpg, jpeg, jpe, gif, png, tif, tiff)";
  return false;
}

}  // namespace

bool readPictureFile(const std::string& path, long long maxPixels, Raster& raster, std::string& error) {
  FileBytes bytes;
  if (!bytes.open(path, error)) return false;
  if (bytes.size() == 0) {
    error = "cannot be decoded: the file is empty";
    return false;
  }
  if (isGifFile(bytes.data(), bytes.size())) return decodeGif(bytes.data(), bytes.size(), maxPixels, raster, error);
  return decodeWithQt(bytes, maxPixels, raster, error);
}

bool writePictureFile(const std::string& path, const Raster& raster, std::string& error) {
  if (raster.empty()) {
    error = "cannot be written: there is no picture";
    return false;
  }
  const FileFormat format = formatForPath(path);
  QByteArray bytes;
  return encode(raster, format, bytes, error) &&
         replaceFile(path, bytes.constData(), static_cast<size_t>(bytes.size()), error);
}

}  // namespace pictureio
