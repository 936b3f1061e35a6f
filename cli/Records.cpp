/*
 * Turns what the finders gave on a picture into the bytes for standard output, as tab-separated
 * text or as JSON lines, and shapes messages for standard error. textRecords and jsonRecords both
 * walk the results in order, and a non-empty error decides between a failure record and a list of
 * faces. The text form relies on escapedPath and oneLine to keep separators out of its fields; the
 * JSON form relies on jsonString, which shares one UTF-8 check with isValidUtf8. No state is kept
 * between calls.
 */
#include "vistamorra/cli/Records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
size_t utf8SequenceAt(const std::string& text, size_t i) {
  // Bytes are compared as unsigned, since a plain char may be signed and would make 0x80 and above
  // negative. The caller must pass an i inside the text, because the lead byte is read before any
  // length check.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  // Narrowing the second byte rules out what the lead alone lets through: E0 80 80 would be an
  // overlong NUL, ED A0 80 the surrogate U+D800, and F4 90 80 80 would be U+110000.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed; this has to come before the
  // continuation bytes are read.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

// The backslash is escaped too, so a name holding a backslash and a t cannot be mistaken for one
// holding a tab. Bytes from 0x80 up pass unchanged, so the result is valid UTF-8 only if the path
// was.
std::string escapedPath(const std::string& path) {
  std::string escaped;
  for (unsigned char c : path) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          escaped += hex;
        } else {
          escaped += static_cast<char>(c);
        }
    }
  }
  return escaped;
}

namespace {

// A reason on one line, so that it stays one field.
std::string oneLine(std::string text) {
  // NUL is replaced as well, because it ends a record in the -0 form.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0') c = ' ';
  return text;
}

// No faces give an empty string; the record then has two tabs in a row and still its four fields.
std::string boxes(const std::vector<Face>& faces) {
  std::string text;
  for (const Face& f : faces) {
    if (!text.empty()) text += ' ';
    text += std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + "," +
            std::to_string(f.height);
  }
  return text;
}

std::string jsonPath(const std::string& path) {
  std::string fields = "\"path\":" + jsonString(path);
  if (!isValidUtf8(path)) fields += ",\"path_base64\":\"" + base64(path) + "\"";
  return fields;
}

}  // namespace

bool isValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      // Only one byte is skipped, so a good character right after a broken one is kept: E2 82 41
      // gives two U+FFFD and then A.
      quoted += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (length > 1) {
      quoted.append(text, i, length);
      i += length;
      continue;
    }
    // Only single ASCII bytes get here, as longer sequences were copied whole above.
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          quoted += escaped;
        } else {
          quoted += static_cast<char>(c);
        }
    }
    ++i;
  }
  return quoted + "\"";
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned long group = 0;
    // A short last group is filled up with zero bits, and its n bytes give n + 1 digits before the
    // '=' signs: the single byte 0x4D makes the group 0x4D0000, digits 19 and 16, so "TQ==".
    for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

std::string textRecords(const PictureRecord& record, bool nullEnded) {
  // With nullEnded the path may hold raw tabs and newlines. It is the last field, so a reader can
  // take everything after the third tab up to the NUL.
  const std::string path = nullEnded ? record.path : escapedPath(record.path);
  const char end = nullEnded ? '\0' : '\n';
  std::string text;
  for (const FinderResult& result : record.results) {
    if (!result.error.empty()) {
      text += "failed\t" + oneLine(result.error) + "\t" + oneLine(result.finder) + "\t" + path + end;
      continue;
    }
    const size_t n = result.faces.size();
    text += std::to_string(n) + (n == 1 ? " face\t" : " faces\t") + boxes(result.faces) + "\t" +
            oneLine(result.finder) + "\t" + path + end;
  }
  return text;
}

namespace {

// A coordinate or angle to a hundredth, without trailing zeros: 12, 12.5, -7.25.
std::string jsonNumber(double value) {
  char text[64];
  // Adding 0.0 turns a negative zero into a plain one, so -0.001 comes out as 0. The two fixed
  // decimals put a point before the zeros that are trimmed, so 100.00 becomes 100 and not 1.
  std::snprintf(text, sizeof text, "%.2f", std::round(value * 100.0) / 100.0 + 0.0);
  std::string number = text;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

std::string jsonCorners(const Face& face) {
  std::string text = "[";
  const std::array<FacePoint, 4> corners = faceCorners(face);
  for (size_t k = 0; k < corners.size(); ++k)
    text += std::string(k ? "," : "") + "[" + jsonNumber(corners[k].x) + "," + jsonNumber(corners[k].y) + "]";
  return text + "]";
}

}  // namespace

std::string jsonRecords(const PictureRecord& record) {
  std::string text;
  for (const FinderResult& result : record.results) {
    text += "{" + jsonPath(record.path);
    if (!result.error.empty()) {
      // The key is left out when the picture itself failed, where the text record keeps an empty
      // field.
      if (!result.finder.empty()) text += ",\"finder\":" + jsonString(result.finder);
      text += ",\"error\":" + jsonString(result.error) + "}\n";
      continue;
    }
    text += ",\"width\":" + std::to_string(record.width) + ",\"height\":" + std::to_string(record.height) +
            ",\"finder\":" + jsonString(result.finder) + ",\"ms\":" + std::to_string(result.ms) + ",\"faces\":[";
    for (size_t i = 0; i < result.faces.size(); ++i) {
      const Face& f = result.faces[i];
      text += std::string(i ? "," : "") + "{\"x\":" + std::to_string(f.x) + ",\"y\":" + std::to_string(f.y) +
              ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
              ",\"score\":" + std::to_string(f.score) + ",\"angle\":" + jsonNumber(f.angle) +
              ",\"corners\":" + jsonCorners(f) + "}";
    }
    text += "]}\n";
  }
  return text;
}

std::string messageLine(const std::string& text) { return "vistamorra-find: " + escapedPath(text) + "\n"; }

std::string escapedMessages(const std::string& written) {
  static const std::string prefix = "vistamorra-find: ";
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < written.size()) {
    size_t end = written.find('\n', start);
    if (end == std::string::npos) end = written.size();
    const std::string line = written.substr(start, end - start);
    // A line without the prefix is taken as the rest of the message before it, split by a newline
    // inside a file name. The prefix is cut off because messageLine puts it back:
    // "vistamorra-find: a" followed by the line "b" ends as one line, with a\nb after the prefix.
    if (line.compare(0, prefix.size(), prefix) == 0 || messages.empty())
      messages.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line);
    else
      messages.back() += "\n" + line;
    start = end + 1;
  }
  std::string text;
  for (const std::string& message : messages) text += messageLine(message);
  return text;
}
