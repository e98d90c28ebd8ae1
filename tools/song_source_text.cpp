// A small TOML lexer that finds strings and comments, to escape the characters the reader trips on.
#include "tools/song_source_text.h"

#include <cstdint>
#include <cstdio>

namespace lanterns::song {

namespace {

// Characters the reader's whitespace test has no answer for: U+00A1..U+0499, U+2C8E..U+3087 and
// U+FB06..U+FEFE (its 1018-wide blocks 0, 11 and 63), less the ones it knows.
bool tripsReader(uint32_t c) {
  if (c <= 0xA0 || c > 0xFEFF || c == 0x3000 || c == 0xFEFF) return false;
  const uint32_t block = (c - 0xA0) / 0x3FA;
  return block == 0 || block == 11 || block == 63;
}

// Decodes the UTF-8 sequence at `i`; its length in `n` (1 for a byte that starts none).
uint32_t decode(const std::string& s, size_t i, size_t* n) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    *n = 1;
    return lead;
  }
  uint32_t c = len == 1 ? lead : lead & (0x7Fu >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *n = 1;
      return lead;
    }
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  *n = len;
  return c;
}

std::string escaped(uint32_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
  return buf;
}

bool startsWith(const std::string& s, size_t i, const char* what) { return s.compare(i, std::char_traits<char>::length(what), what) == 0; }

}  // namespace

std::optional<std::string> readerSafeText(const std::string& text, int* line, std::string* message) {
  std::string out;
  out.reserve(text.size());
  int at = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '\n') {
      ++at;
      out += ch;
      ++i;
    } else if (ch == '#') {
      // A comment is ignored, so its tripping characters may become '?': then none of them is
      // left anywhere for the reader to meet, even where it splits the text differently.
      const size_t end = text.find('\n', i);
      const size_t stop = end == std::string::npos ? text.size() : end;
      while (i < stop) {
        size_t n = 0;
        const uint32_t c = decode(text, i, &n);
        if (tripsReader(c)) {
          out += '?';
        } else {
          out.append(text, i, n);
        }
        i += n;
      }
    } else if (ch == '"') {
      const bool multi = startsWith(text, i, "\"\"\"");
      const size_t open = multi ? 3 : 1;
      out.append(text, i, open);
      i += open;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          size_t n = 0;
          const uint32_t c = decode(text, i + 1, &n);
          if (c >= 0x80) {
            *line = at;
            *message = "not valid TOML: a backslash before a character beyond ASCII is no escape";
            return std::nullopt;
          }
          if (c == '\n') ++at;
          out.append(text, i, 2);
          i += 2;
        } else if (multi && startsWith(text, i, "\"\"\"")) {
          size_t close = 3;
          while (close < 5 && i + close < text.size() && text[i + close] == '"') ++close;
          out.append(text, i, close);
          i += close;
          break;
        } else if (!multi && (text[i] == '"' || text[i] == '\n')) {
          if (text[i] == '"') out += text[i++];
          break;  // an unended string: the reader says so
        } else {
          size_t n = 0;
          const uint32_t c = decode(text, i, &n);
          if (c == '\n') ++at;
          if (tripsReader(c)) {
            out += escaped(c);
          } else {
            out.append(text, i, n);
          }
          i += n;
        }
      }
    } else if (ch == '\'') {
      const bool multi = startsWith(text, i, "'''");
      const size_t open = multi ? 3 : 1;
      size_t end = i + open;
      size_t close = 0;
      bool trips = false;
      while (end < text.size()) {
        if (multi && startsWith(text, end, "'''")) {
          close = 3;
          while (close < 5 && end + close < text.size() && text[end + close] == '\'') ++close;
          break;
        }
        if (!multi && (text[end] == '\'' || text[end] == '\n')) {
          close = text[end] == '\'' ? 1 : 0;
          break;
        }
        size_t n = 0;
        trips = tripsReader(decode(text, end, &n)) || trips;
        end += n;
      }
      const bool unended = multi ? close < 3 : close != 1;
      if (trips && unended) {
        // The reader would meet the character while it recovers from the unended string.
        *line = at;
        *message = "not valid TOML: a literal string that does not end on its line holds a character beyond ASCII";
        return std::nullopt;
      }
      if (!trips) {
        // Nothing to escape, or unended without such characters (the reader says so): as it stands.
        for (size_t k = i; k < end + close; ++k) at += text[k] == '\n';
        out.append(text, i, end + close - i);
        i = end + close;
        continue;
      }
      // The same characters as a "..." string; quotes past the closing three belong to the text.
      out += multi ? "\"\"\"" : "\"";
      for (size_t k = i + open; k < end + close - 3 * multi - !multi;) {
        size_t n = 0;
        const uint32_t c = decode(text, k, &n);
        if (c == '\n') ++at;
        if (c == '\\' || c == '"') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (tripsReader(c)) {
          out += escaped(c);
        } else {
          out.append(text, k, n);
        }
        k += n;
      }
      out += multi ? "\"\"\"" : "\"";
      i = end + close;
    } else {
      size_t n = 0;
      const uint32_t c = decode(text, i, &n);
      if (c >= 0x80) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "not valid TOML: character U+%04X outside a string or comment",
                      static_cast<unsigned>(c));
        *line = at;
        *message = buf;
        return std::nullopt;
      }
      out += ch;
      ++i;
    }
  }
  return out;
}

}  // namespace lanterns::song
