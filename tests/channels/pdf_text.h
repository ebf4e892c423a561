// Reads the texts of a PDF written by Qt's PDF engine, without any PDF library: the content
// streams (Flate-compressed or plain) are scanned for "/Fn size Tf" and "<hex> Tj", and the glyph
// codes are mapped to characters through each font's ToUnicode map (bfchar and bfrange entries).
// Enough for the engine's own output, not a general PDF reader.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <zlib.h>
#include <algorithm>
#include <map>
#include <vector>

namespace pdftext {

// For an object with a stream, dict is the text between "obj" and "stream". For any other object
// it is the whole body up to "endobj", and stream stays empty.
struct Object {
  QByteArray dict;
  QByteArray stream;  // decompressed
};

// Unpacks a zlib stream in steps of 64 KiB. The result is empty if zlib cannot start; on damaged
// or cut input it holds whatever was unpacked up to that point, with no sign of the error.
inline QByteArray Inflate(const QByteArray& raw) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return QByteArray();
  QByteArray out;
  char buffer[65536];
  // zlib declares its input pointer without const but does not write through it, so the cast
  // leaves raw unchanged.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = uInt(raw.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    // The output is appended before the result is looked at, since the last call usually delivers
    // a partly filled buffer together with the end of the stream.
    out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ended early: keep what came out
  }
  inflateEnd(&z);
  return out;
}

// Finds the objects by scanning for "N 0 obj" instead of reading the cross-reference table, so
// only generation 0 is seen. If a number occurs twice, the later object replaces the earlier.
inline std::map<int, Object> Objects(const QByteArray& pdf) {
  static const QRegularExpression objStart(QStringLiteral("(\\d+) 0 obj\\b"));
  // Latin-1 turns each byte into exactly one character, so match offsets in the string are also
  // byte offsets in pdf. An encoding with multi-byte characters would shift them.
  const QString latin = QString::fromLatin1(pdf);
  auto it = objStart.globalMatch(latin);
  std::vector<std::pair<int, qsizetype>> starts;
  while (it.hasNext()) {
    const auto m = it.next();
    starts.emplace_back(m.captured(1).toInt(), m.capturedEnd());
  }
  std::map<int, Object> out;
  for (const auto& [number, begin] : starts) {
    Object o;
    const qsizetype s = pdf.indexOf("stream", begin);
    const qsizetype end = pdf.indexOf("endobj", begin);
    // The search for "stream" can run into a later object, hence the comparison with end. It can
    // also hit the tail of "endstream", which the three characters before it reveal.
    if (s >= 0 && s < end && pdf.mid(s - 3, 3) != "end") {
      o.dict = pdf.mid(begin, s - begin);
      // Skips the six letters of "stream" and the line end after it, either CR LF or LF alone;
      // neither belongs to the data.
      qsizetype data = s + 6;
      if (pdf[data] == '\r') ++data;
      if (pdf[data] == '\n') ++data;
      qsizetype stop = pdf.lastIndexOf("endstream", end);
      qsizetype length = stop - data;
      // The exact length where it is written directly (the data may end with an end of line).
      static const QRegularExpression direct(QStringLiteral("/Length (\\d+)(\\s+\\d+\\s+R)?"));
      const auto m = direct.match(QString::fromLatin1(o.dict));
      // A length such as "/Length 12 0 R" refers to another object, and then the distance to
      // "endstream" is kept. A direct length may only shorten that distance, so a wrong one cannot
      // reach beyond the stream.
      if (m.hasMatch() && m.captured(2).isEmpty()) length = std::min<qsizetype>(length, m.captured(1).toLongLong());
      // Line ends are trimmed only from plain streams. In compressed data a last byte equal to CR
      // or LF may belong to the data, and inflating stops by itself at the end of the stream.
      while (length > 0 && (pdf[data + length - 1] == '\n' || pdf[data + length - 1] == '\r') &&
             !o.dict.contains("FlateDecode"))
        --length;
      const QByteArray raw = pdf.mid(data, length);
      o.stream = o.dict.contains("/FlateDecode") ? Inflate(raw) : raw;
    } else {
      o.dict = pdf.mid(begin, end - begin);
    }
    out[number] = o;
  }
  return out;
}

// Reads big-endian UTF-16: "00410042" gives "AB". A single byte left over at the end is dropped,
// and a surrogate pair simply becomes two QChars.
inline QString Utf16Hex(const QByteArray& hex) {
  const QByteArray bytes = QByteArray::fromHex(hex);
  QString s;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) s += QChar(quint16((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
  return s;
}

// Glyph code -> characters, from a ToUnicode CMap.
inline QHash<uint, QString> ReadCMap(const QByteArray& cmap) {
  QHash<uint, QString> map;
  const QString text = QString::fromLatin1(cmap);
  // The lazy match stops at the nearest end keyword, so a map with several blocks is read block by
  // block; the dot has to match line ends because the entries stand on separate lines.
  static const QRegularExpression chars(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                        QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
  for (auto it = chars.globalMatch(text); it.hasNext();) {
    const QString block = it.next().captured(1);
    for (auto p = pair.globalMatch(block); p.hasNext();) {
      const auto m = p.next();
      map[m.captured(1).toUInt(nullptr, 16)] = Utf16Hex(m.captured(2).toLatin1());
    }
  }
  // Ranges are read after the single characters, so for a code listed in both the range decides.
  static const QRegularExpression ranges(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                         QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression range(
      QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(<[0-9A-Fa-f]+>|\\[[^\\]]*\\])"));
  static const QRegularExpression hexItem(QStringLiteral("<([0-9A-Fa-f]+)>"));
  for (auto it = ranges.globalMatch(text); it.hasNext();) {
    const QString block = it.next().captured(1);
    for (auto r = range.globalMatch(block); r.hasNext();) {
      const auto m = r.next();
      const uint lo = m.captured(1).toUInt(nullptr, 16), hi = m.captured(2).toUInt(nullptr, 16);
      const QString dst = m.captured(3);
      // In the list form each code has its own text. The loop ends with the shorter of the two,
      // the list or the code range.
      if (dst.startsWith(QLatin1Char('['))) {
        uint code = lo;
        for (auto h = hexItem.globalMatch(dst); h.hasNext() && code <= hi; ++code)
          map[code] = Utf16Hex(h.next().captured(1).toLatin1());
      } else {
        const QString first = Utf16Hex(dst.mid(1, dst.size() - 2).toLatin1());
        for (uint code = lo; code <= hi && !first.isEmpty(); ++code) {
          QString s = first;
          // Only the last UTF-16 unit counts upwards: the range <0005> <0007> <0041> maps 5 to A,
          // 6 to B and 7 to C. An empty target is excluded in the loop condition, since it has no
          // last character.
          s[s.size() - 1] = QChar(first.back().unicode() + (code - lo));
          map[code] = s;
        }
      }
    }
  }
  return map;
}

struct Document {
  QStringList runs;  // the text of each BT..ET block, in drawing order
  int pages = 0;
};

// Works in two passes: first the pages, their content streams and all fonts are gathered, then the
// streams are decoded. A page can precede its fonts in the object order, so decoding within the
// first pass could miss a map.
inline Document Read(const QByteArray& pdf) {
  Document doc;
  const std::map<int, Object> objects = Objects(pdf);
  // Font resource names (/F7) -> their ToUnicode maps.
  QHash<QString, QHash<uint, QString>> fonts;
  static const QRegularExpression fontRef(QStringLiteral("/(F\\d+) (\\d+) 0 R"));
  static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
  // Filled in ascending object number, because the map is sorted that way; the order of runs
  // across pages follows it and not the page tree.
  std::vector<int> contents;
  static const QRegularExpression contentsRef(QStringLiteral("/Contents (\\d+) 0 R"));
  for (const auto& [number, o] : objects) {
    const QString dict = QString::fromLatin1(o.dict);
    // "/Type /Pages" also contains "/Type /Page", so the nodes of the page tree have to be
    // excluded or they would be counted as pages.
    if (dict.contains(QStringLiteral("/Type /Page")) && !dict.contains(QStringLiteral("/Type /Pages"))) {
      ++doc.pages;
      const auto c = contentsRef.match(dict);
      if (c.hasMatch()) contents.push_back(c.captured(1).toInt());
    }
    // Every object is searched, since the font list may stand in a separate resource object. Names
    // are shared by the whole document, so a name used for two fonts keeps the map read last.
    for (auto f = fontRef.globalMatch(dict); f.hasNext();) {
      const auto m = f.next();
      const auto font = objects.find(m.captured(2).toInt());
      if (font == objects.end()) continue;
      const auto u = toUnicode.match(QString::fromLatin1(font->second.dict));
      if (!u.hasMatch()) continue;
      const auto cmap = objects.find(u.captured(1).toInt());
      if (cmap != objects.end()) fonts[m.captured(1)] = ReadCMap(cmap->second.stream);
    }
  }
  static const QRegularExpression token(
      QStringLiteral("/(F\\d+)\\s+[-\\d.]+\\s+Tf|<([0-9A-Fa-f]*)>\\s*Tj|\\bBT\\b|\\bET\\b"));
  for (int number : contents) {
    const auto c = objects.find(number);
    if (c == objects.end()) continue;
    const QString text = QString::fromLatin1(c->second.stream);
    // The font outlives a BT..ET block, as text state does in PDF, and is reset only for the next
    // content stream; the run starts afresh at each BT.
    QString font, run;
    for (auto t = token.globalMatch(text); t.hasNext();) {
      const auto m = t.next();
      if (!m.captured(1).isEmpty()) {
        font = m.captured(1);
      } else if (m.captured(0) == QLatin1String("BT")) {
        run.clear();
      } else if (m.captured(0) == QLatin1String("ET")) {
        // Blocks without any decoded text leave no entry, so the index in runs counts only blocks
        // with text.
        if (!run.isEmpty()) doc.runs << run;
        run.clear();
      } else {
        const QString hex = m.captured(2);
        const auto& map = fonts[font];
        // Each glyph code takes four hex digits, so "00030004" is codes 3 and 4. A shorter rest is
        // ignored, and a code missing from the font's map adds nothing to the run.
        for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) run += map.value(hex.mid(i, 4).toUInt(nullptr, 16));
      }
    }
  }
  return doc;
}

}  // namespace pdftext
