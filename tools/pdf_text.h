// Reads the texts of a PDF written by Qt's PDF engine, without any PDF library: the content
// streams (Flate-compressed or plain) are scanned for "/Fn size Tf" and "<hex> Tj", and the glyph
// codes are mapped to characters through each font's ToUnicode map (bfchar and bfrange entries).
// ReadPages also lays each page out: where every text line and every drawn path lands on the
// page (the transformations, the text matrices, the glyph widths of the fonts and the clip paths
// followed), and PageProblems checks that layout as a reader sees the page.
// Enough for the engine's own output, not a general PDF reader.
#pragma once

#include <zlib.h>

#include <QByteArray>
#include <QHash>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace pdftext {

struct Object {
  QByteArray dict;
  QByteArray stream;  // decompressed
};

inline QByteArray Inflate(const QByteArray& raw) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return QByteArray();
  QByteArray out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = uInt(raw.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ended early: keep what came out
  }
  inflateEnd(&z);
  return out;
}

inline std::map<int, Object> Objects(const QByteArray& pdf) {
  static const QRegularExpression objStart(QStringLiteral("(\\d+) 0 obj\\b"));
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
    if (s >= 0 && s < end && pdf.mid(s - 3, 3) != "end") {
      o.dict = pdf.mid(begin, s - begin);
      qsizetype data = s + 6;
      if (pdf[data] == '\r') ++data;
      if (pdf[data] == '\n') ++data;
      qsizetype stop = pdf.lastIndexOf("endstream", end);
      qsizetype length = stop - data;
      // The exact length where it is written directly (the data may end with an end of line).
      static const QRegularExpression direct(QStringLiteral("/Length (\\d+)(\\s+\\d+\\s+R)?"));
      const auto m = direct.match(QString::fromLatin1(o.dict));
      if (m.hasMatch() && m.captured(2).isEmpty())
        length = std::min<qsizetype>(length, m.captured(1).toLongLong());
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

inline QString Utf16Hex(const QByteArray& hex) {
  const QByteArray bytes = QByteArray::fromHex(hex);
  QString s;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
    s += QChar(quint16((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
  return s;
}

// Glyph code -> characters, from a ToUnicode CMap.
inline QHash<uint, QString> ReadCMap(const QByteArray& cmap) {
  QHash<uint, QString> map;
  const QString text = QString::fromLatin1(cmap);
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
      if (dst.startsWith(QLatin1Char('['))) {
        uint code = lo;
        for (auto h = hexItem.globalMatch(dst); h.hasNext() && code <= hi; ++code)
          map[code] = Utf16Hex(h.next().captured(1).toLatin1());
      } else {
        const QString first = Utf16Hex(dst.mid(1, dst.size() - 2).toLatin1());
        for (uint code = lo; code <= hi && !first.isEmpty(); ++code) {
          QString s = first;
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

inline Document Read(const QByteArray& pdf) {
  Document doc;
  const std::map<int, Object> objects = Objects(pdf);
  // Font resource names (/F7) -> their ToUnicode maps.
  QHash<QString, QHash<uint, QString>> fonts;
  static const QRegularExpression fontRef(QStringLiteral("/(F\\d+) (\\d+) 0 R"));
  static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
  std::vector<int> contents;
  static const QRegularExpression contentsRef(QStringLiteral("/Contents (\\d+) 0 R"));
  for (const auto& [number, o] : objects) {
    const QString dict = QString::fromLatin1(o.dict);
    if (dict.contains(QStringLiteral("/Type /Page")) && !dict.contains(QStringLiteral("/Type /Pages"))) {
      ++doc.pages;
      const auto c = contentsRef.match(dict);
      if (c.hasMatch()) contents.push_back(c.captured(1).toInt());
    }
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
    QString font, run;
    for (auto t = token.globalMatch(text); t.hasNext();) {
      const auto m = t.next();
      if (!m.captured(1).isEmpty()) {
        font = m.captured(1);
      } else if (m.captured(0) == QLatin1String("BT")) {
        run.clear();
      } else if (m.captured(0) == QLatin1String("ET")) {
        if (!run.isEmpty()) doc.runs << run;
        run.clear();
      } else {
        const QString hex = m.captured(2);
        const auto& map = fonts[font];
        for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
          run += map.value(hex.mid(i, 4).toUInt(nullptr, 16));
      }
    }
  }
  return doc;
}

// ---- The layout of a page ----------------------------------------------------------------------

// Boxes are in points with the origin at the page's top left.
struct TextLine {
  QString text;
  QRectF box;  // from the glyphs' descent to their ascent, from the first visible glyph to the last one's end
  double size = 0;  // the font's height on the page
  QRectF clip;      // the clip in force (null: none)
};

struct Drawing {
  QRectF box;   // the path's bounding box (unclipped)
  QRectF clip;  // the clip in force (null: none)
};

struct PageLayout {
  QRectF media;  // the page
  std::vector<TextLine> texts;
  std::vector<Drawing> drawings;
};

// The glyph widths (thousandths of the font size) of a CID font's /W array.
inline QHash<uint, double> ReadWidths(const QByteArray& dict) {
  QHash<uint, double> widths;
  const qsizetype at = dict.indexOf("/W [");
  if (at < 0) return widths;
  // Tokens of the array: numbers and sub-arrays "c [w1 w2 ...]" or ranges "c1 c2 w".
  std::vector<double> pending;
  qsizetype i = at + 4;
  int depth = 1;
  while (i < dict.size() && depth > 0) {
    const char c = dict[i];
    if (c == '[') {
      ++depth;
      ++i;
      uint code = pending.empty() ? 0 : uint(pending.back());
      pending.clear();
      while (i < dict.size() && dict[i] != ']') {
        while (i < dict.size() && (dict[i] == ' ' || dict[i] == '\n' || dict[i] == '\r')) ++i;
        qsizetype end = i;
        while (end < dict.size() && dict[end] != ' ' && dict[end] != ']' && dict[end] != '\n') ++end;
        if (end > i) widths[code++] = dict.mid(i, end - i).toDouble();
        i = end;
      }
      --depth;
      ++i;
      continue;
    }
    if (c == ']') {
      --depth;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < dict.size() && dict[end] != ' ' && dict[end] != '[' && dict[end] != ']' && dict[end] != '\n')
      ++end;
    pending.push_back(dict.mid(i, end - i).toDouble());
    i = end;
    if (pending.size() == 3) {
      for (uint code = uint(pending[0]); code <= uint(pending[1]); ++code) widths[code] = pending[2];
      pending.clear();
    }
  }
  return widths;
}

namespace detail {

struct Font {
  QHash<uint, QString> unicode;
  QHash<uint, double> widths;
};

// The operands and operators of a content stream, in order.
struct Token {
  enum Kind { Number, Name, Hex, Array, Operator } kind;
  QByteArray text;
  double number = 0;
};

inline std::vector<Token> Tokens(const QByteArray& stream) {
  std::vector<Token> out;
  qsizetype i = 0;
  const qsizetype n = stream.size();
  auto delimiter = [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '<' || c == '>' ||
           c == '/' || c == '(' || c == ')';
  };
  while (i < n) {
    const char c = stream[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
    } else if (c == '<') {
      const qsizetype end = stream.indexOf('>', i);
      if (end < 0) break;
      out.push_back({Token::Hex, stream.mid(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c == '[') {
      const qsizetype end = stream.indexOf(']', i);
      if (end < 0) break;
      out.push_back({Token::Array, stream.mid(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c == '(') {
      const qsizetype end = stream.indexOf(')', i);
      if (end < 0) break;
      i = end + 1;  // literal strings: not written by the engine for text
    } else if (c == '/') {
      qsizetype end = i + 1;
      while (end < n && !delimiter(stream[end])) ++end;
      out.push_back({Token::Name, stream.mid(i + 1, end - i - 1)});
      i = end;
    } else {
      qsizetype end = i;
      while (end < n && !delimiter(stream[end])) ++end;
      if (end == i) {
        ++i;
        continue;
      }
      const QByteArray word = stream.mid(i, end - i);
      bool number = false;
      const double v = word.toDouble(&number);
      out.push_back({number ? Token::Number : Token::Operator, word, v});
      i = end;
    }
  }
  return out;
}

}  // namespace detail

// Every page of the document laid out.
inline std::vector<PageLayout> ReadPages(const QByteArray& pdf) {
  std::vector<PageLayout> pages;
  const std::map<int, Object> objects = Objects(pdf);
  static const QRegularExpression contentsRef(QStringLiteral("/Contents (\\d+) 0 R"));
  static const QRegularExpression mediaBox(
      QStringLiteral("/MediaBox \\[\\s*([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s*\\]"));
  static const QRegularExpression fontRef(QStringLiteral("/(F\\d+) (\\d+) 0 R"));
  static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
  static const QRegularExpression descendant(QStringLiteral("/DescendantFonts \\[\\s*(\\d+) 0 R"));
  QHash<QString, detail::Font> fonts;
  for (const auto& [number, o] : objects) {
    for (auto f = fontRef.globalMatch(QString::fromLatin1(o.dict)); f.hasNext();) {
      const auto m = f.next();
      const auto font = objects.find(m.captured(2).toInt());
      if (font == objects.end() || fonts.contains(m.captured(1))) continue;
      detail::Font& out = fonts[m.captured(1)];
      const QString dict = QString::fromLatin1(font->second.dict);
      const auto u = toUnicode.match(dict);
      if (u.hasMatch())
        if (const auto cmap = objects.find(u.captured(1).toInt()); cmap != objects.end())
          out.unicode = ReadCMap(cmap->second.stream);
      const auto d = descendant.match(dict);
      if (d.hasMatch())
        if (const auto cid = objects.find(d.captured(1).toInt()); cid != objects.end())
          out.widths = ReadWidths(cid->second.dict);
    }
  }
  for (const auto& [number, o] : objects) {
    const QString dict = QString::fromLatin1(o.dict);
    if (!dict.contains(QStringLiteral("/Type /Page")) || dict.contains(QStringLiteral("/Type /Pages")))
      continue;
    PageLayout page;
    const auto mb = mediaBox.match(dict);
    if (mb.hasMatch())
      page.media = QRectF(QPointF(mb.captured(1).toDouble(), mb.captured(2).toDouble()),
                          QPointF(mb.captured(3).toDouble(), mb.captured(4).toDouble()));
    const double height = page.media.height();
    // PDF space (origin at the bottom left) to the page's top-left coordinates.
    const QTransform toPage(1, 0, 0, -1, 0, height);
    const auto c = contentsRef.match(dict);
    const auto content = c.hasMatch() ? objects.find(c.captured(1).toInt()) : objects.end();
    if (content != objects.end()) {
      struct State {
        QTransform ctm;
        QRectF clip;  // in page coordinates; null: none
      };
      std::vector<State> stack{State{}};
      std::vector<detail::Token> operands;
      QRectF path;  // the current path's box, in page coordinates
      bool clipPending = false;
      QTransform tm, tlm;
      const detail::Font* font = nullptr;
      double fontSize = 0;
      TextLine line;
      bool inText = false;
      auto number = [&operands](size_t fromEnd) {
        return fromEnd < operands.size() ? operands[operands.size() - 1 - fromEnd].number : 0.0;
      };
      auto addPoint = [&](double x, double y) {
        const QPointF p = (stack.back().ctm * toPage).map(QPointF(x, y));
        path = path.isNull() ? QRectF(p, QSizeF(0.0001, 0.0001))
                             : path.united(QRectF(p, QSizeF(0.0001, 0.0001)));
      };
      for (const detail::Token& t : detail::Tokens(content->second.stream)) {
        if (t.kind != detail::Token::Operator) {
          operands.push_back(t);
          continue;
        }
        const QByteArray& op = t.text;
        State& s = stack.back();
        if (op == "q") {
          stack.push_back(s);
        } else if (op == "Q") {
          if (stack.size() > 1) stack.pop_back();
        } else if (op == "cm" && operands.size() >= 6) {
          const QTransform m(number(5), number(4), number(3), number(2), number(1), number(0));
          s.ctm = m * s.ctm;
        } else if (op == "m" || op == "l") {
          addPoint(number(1), number(0));
        } else if (op == "c") {
          addPoint(number(5), number(4));
          addPoint(number(3), number(2));
          addPoint(number(1), number(0));
        } else if (op == "v" || op == "y") {
          addPoint(number(3), number(2));
          addPoint(number(1), number(0));
        } else if (op == "re") {
          addPoint(number(3), number(2));
          addPoint(number(3) + number(1), number(2) + number(0));
        } else if (op == "W" || op == "W*") {
          clipPending = true;
        } else if (op == "n" || op == "f" || op == "f*" || op == "F" || op == "S" || op == "s" || op == "B" ||
                   op == "B*" || op == "b" || op == "b*") {
          if (op != "n" && !path.isNull()) page.drawings.push_back({path, s.clip});
          if (clipPending && !path.isNull()) s.clip = s.clip.isNull() ? path : s.clip.intersected(path);
          clipPending = false;
          path = QRectF();
        } else if (op == "BT") {
          inText = true;
          tm = tlm = QTransform();
          line = TextLine{};
          line.clip = s.clip;
        } else if (op == "ET") {
          if (inText && !line.text.isEmpty() && !line.box.isNull()) page.texts.push_back(line);
          inText = false;
        } else if (op == "Tf" && operands.size() >= 2) {
          const detail::Token& name = operands[operands.size() - 2];
          const auto f = fonts.constFind(QString::fromLatin1(name.text));
          font = f == fonts.constEnd() ? nullptr : &f.value();
          fontSize = number(0);
        } else if (op == "Tm" && operands.size() >= 6) {
          tm = tlm = QTransform(number(5), number(4), number(3), number(2), number(1), number(0));
        } else if ((op == "Td" || op == "TD") && operands.size() >= 2) {
          tlm = QTransform::fromTranslate(number(1), number(0)) * tlm;
          tm = tlm;
        } else if (op == "Tj" && !operands.empty() && operands.back().kind == detail::Token::Hex) {
          const QByteArray& hex = operands.back().text;
          const QTransform toDevice = tm * s.ctm * toPage;
          double x = 0;
          for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) {
            const uint code = hex.mid(i, 4).toUInt(nullptr, 16);
            const double width =
                (font != nullptr ? font->widths.value(code, 500.0) : 500.0) / 1000.0 * fontSize;
            const QString glyph = font != nullptr ? font->unicode.value(code) : QString();
            line.text += glyph;
            // The glyph from its descent to its ascent, in text space (y upwards; Qt's text matrix
            // flips it, which the mapping follows). A blank shows nothing: blanks that pad a text
            // (an event's label filled up to its length) take no room on the page.
            const bool blank = !glyph.isEmpty() && glyph.trimmed().isEmpty();
            const QRectF onPage = toDevice.mapRect(QRectF(x, -0.2 * fontSize, width, fontSize));
            if (!blank) line.box = line.box.isNull() ? onPage : line.box.united(onPage);
            x += width;
          }
          // The height of the font on the page: the text space's unit mapped.
          const QLineF unit = toDevice.map(QLineF(0, 0, 0, fontSize));
          line.size = std::max(line.size, unit.length());
        }
        operands.clear();
      }
    }
    page.media.moveTopLeft(QPointF(0, 0));
    pages.push_back(std::move(page));
  }
  return pages;
}

namespace detail {

inline QString Quoted(const QString& s) {
  return QLatin1Char('"') + (s.size() > 40 ? s.left(37) + QStringLiteral("...") : s) + QLatin1Char('"');
}

inline bool Near(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) < 0.5 && std::abs(a.top() - b.top()) < 0.5 &&
         std::abs(a.right() - b.right()) < 0.5 && std::abs(a.bottom() - b.bottom()) < 0.5;
}

}  // namespace detail

// What a reader of the page would find wrong: a text outside the page or cut by the area it is
// drawn in, two text lines over each other, a picture (each outermost clip area of the page: the
// chart pictures of a print form) that reaches beyond the page, does not fill its area or is
// drawn beyond it (a chart scaled wrongly shows only a corner), and a page whose drawing leaves
// most of the sheet empty (a wide chart laid out for a strip at the top). Empty: nothing found.
inline QStringList PageProblems(const PageLayout& page, double tolerance = 1.0) {
  QStringList problems;
  const QRectF media = page.media.adjusted(-tolerance, -tolerance, tolerance, tolerance);
  for (const TextLine& t : page.texts) {
    if (!media.contains(t.box))
      problems << QStringLiteral("text %1 lies outside the page").arg(detail::Quoted(t.text));
    else if (!t.clip.isNull() &&
             !t.clip.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(t.box))
      problems << QStringLiteral("text %1 is cut by its area").arg(detail::Quoted(t.text));
  }
  for (size_t i = 0; i < page.texts.size(); ++i)
    for (size_t j = i + 1; j < page.texts.size(); ++j) {
      const QRectF both = page.texts[i].box.intersected(page.texts[j].box);
      if (both.width() > tolerance && both.height() > tolerance)
        problems << QStringLiteral("texts %1 and %2 overlap")
                        .arg(detail::Quoted(page.texts[i].text), detail::Quoted(page.texts[j].text));
    }
  // The picture areas: the clips that lie inside no other clip.
  std::vector<QRectF> clips;
  auto note = [&clips](const QRectF& c) {
    if (c.isNull()) return;
    for (const QRectF& known : clips)
      if (detail::Near(known, c)) return;
    clips.push_back(c);
  };
  for (const Drawing& d : page.drawings) note(d.clip);
  for (const TextLine& t : page.texts) note(t.clip);
  int areas = 0;
  for (const QRectF& area : clips) {
    bool inner = false;
    for (const QRectF& other : clips)
      if (!detail::Near(other, area) && other.adjusted(-0.5, -0.5, 0.5, 0.5).contains(area)) inner = true;
    if (inner) continue;
    ++areas;
    QRectF drawn;
    for (const Drawing& d : page.drawings)
      if (detail::Near(d.clip, area)) drawn = drawn.isNull() ? d.box : drawn.united(d.box);
    for (const TextLine& t : page.texts)
      if (detail::Near(t.clip, area)) drawn = drawn.isNull() ? t.box : drawn.united(t.box);
    const QString where = QStringLiteral("%1x%2 at %3,%4")
                              .arg(area.width(), 0, 'f', 0)
                              .arg(area.height(), 0, 'f', 0)
                              .arg(area.left(), 0, 'f', 0)
                              .arg(area.top(), 0, 'f', 0);
    if (!media.contains(area)) {
      // A picture scaled wrongly sets its own clip beyond the page.
      problems << QStringLiteral("the picture area %1 reaches beyond the page").arg(where);
      continue;
    }
    if (drawn.isNull()) {
      problems << QStringLiteral("the area %1 is empty").arg(where);
      continue;
    }
    const double slackX = std::max(tolerance, 0.02 * area.width());
    const double slackY = std::max(tolerance, 0.02 * area.height());
    if (!area.adjusted(-slackX, -slackY, slackX, slackY).contains(drawn))
      problems << QStringLiteral("the picture in the area %1 is drawn beyond it (%2x%3)")
                      .arg(where)
                      .arg(drawn.width(), 0, 'f', 0)
                      .arg(drawn.height(), 0, 'f', 0);
    // A chart keeps white margins of its own round its axes (a low row of a six-component page
    // loses a sixth of its height to them): four fifths of the area is filled.
    const QRectF inside = drawn.intersected(area);
    if (inside.width() < 0.8 * area.width() || inside.height() < 0.8 * area.height())
      problems << QStringLiteral("the picture fills only %1x%2 of the area %3")
                      .arg(inside.width(), 0, 'f', 0)
                      .arg(inside.height(), 0, 'f', 0)
                      .arg(where);
  }
  if (areas == 0) problems << QStringLiteral("no picture on the page");
  // What the page shows, its texts and its pictures where they can be seen, spans three quarters
  // of the sheet each way at least (the printer's margins stay empty). Fills drawn with no clip
  // (the page's white background) count for nothing.
  QRectF content;
  auto take = [&content, &page](QRectF box, const QRectF& clip) {
    if (!clip.isNull()) box = box.intersected(clip);
    box = box.intersected(page.media);
    if (!box.isEmpty()) content = content.isNull() ? box : content.united(box);
  };
  for (const TextLine& t : page.texts) take(t.box, t.clip);
  for (const Drawing& d : page.drawings)
    if (!d.clip.isNull()) take(d.box, d.clip);
  if (!content.isNull() &&
      (content.width() < 0.75 * page.media.width() || content.height() < 0.75 * page.media.height()))
    problems << QStringLiteral("the page draws on %1x%2 of its %3x%4 sheet")
                    .arg(content.width(), 0, 'f', 0)
                    .arg(content.height(), 0, 'f', 0)
                    .arg(page.media.width(), 0, 'f', 0)
                    .arg(page.media.height(), 0, 'f', 0);
  return problems;
}

}  // namespace pdftext
