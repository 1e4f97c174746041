// A strict JSON reader that hands its events to a handler with the SAX
// interface of nlohmann::json (start_object, key, string, ...), over text in
// pulled pieces. Made for the tree document at start-up: nlohmann's own lexer
// copies every character into an error-message buffer and reads about
// 100 MB/s; this one scans plain string runs in place.
//
// It never accepts more than nlohmann does (RFC 8259, UTF-8 checked as
// RFC 3629 has it, no comments, nothing after the value). It may refuse more
// (a byte-order mark): callers fall back to nlohmann on false.
#pragma once

#include <locale.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::json_events {

class Source {
 public:
  using Pull = std::function<size_t(char*, size_t)>;

  // The whole text at once; nothing is copied.
  explicit Source(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}
  explicit Source(const Pull& pull) : pull_(&pull), buffer_(size_t{1} << 16) {}

  // The next byte, or -1 at the end.
  int peek() { return (at_ < end_ || refill()) ? static_cast<unsigned char>(*at_) : -1; }
  int next() {
    int c = peek();
    if (c >= 0) ++at_;
    return c;
  }
  void skipSpace() {
    for (;;) {
      while (at_ < end_ && isSpace(*at_)) ++at_;
      if (at_ < end_ || !refill()) return;
    }
  }
  // The bytes from here up to the first that is '"', '\\', a control byte or
  // not ASCII (all need a closer look), within what is buffered.
  std::string_view plainRun() {
    if (at_ == end_ && !refill()) return {};
    const char* start = at_;
    at_ = plainEnd(at_, end_);
    return {start, static_cast<size_t>(at_ - start)};
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool isPlain(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; }
  // Sixteen bytes at a time: ids and titles are long plain runs. As signed
  // bytes, the control bytes and the non-ASCII ones are both below 0x20.
  static const char* plainEnd(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    for (; end - at >= 16; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(stop)) return at + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (at < end && isPlain(static_cast<unsigned char>(*at))) ++at;
    return at;
  }
  bool refill() {
    if (!pull_) return false;
    size_t n = (*pull_)(buffer_.data(), buffer_.size());
    at_ = buffer_.data();
    end_ = at_ + n;
    return n > 0;
  }

  const Pull* pull_ = nullptr;
  std::vector<char> buffer_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

namespace detail {

inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Four hex digits after "\u"; -1 if they are not.
inline int32_t readHex4(Source& in) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = in.next();
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The escape after a backslash, appended as UTF-8. Surrogates must pair.
inline bool readEscape(Source& in, std::string& out) {
  int c = in.next();
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += static_cast<char>(c);
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  int32_t cp = readHex4(in);
  if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (in.next() != '\\' || in.next() != 'u') return false;
    int32_t low = readHex4(in);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(out, static_cast<uint32_t>(cp));
  return true;
}

// One multi-byte UTF-8 sequence whose first byte is `lead`, checked against
// the well-formed ranges (no overlongs, surrogates or values past U+10FFFF).
inline bool readUtf8(Source& in, int lead, std::string& out) {
  int count = 0;
  int lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  out += static_cast<char>(lead);
  for (int i = 0; i < count; ++i) {
    int c = in.next();
    if (c < lo || c > hi) return false;
    out += static_cast<char>(c);
    lo = 0x80;
    hi = 0xBF;
  }
  return true;
}

// The rest of a string whose opening quote was read.
inline bool readString(Source& in, std::string& out) {
  out.clear();
  for (;;) {
    out.append(in.plainRun());
    int c = in.peek();
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;  // the run ended with the piece
    in.next();
    if (c == '"') return true;
    if (c == '\\') {
      if (!readEscape(in, out)) return false;
    } else if (c >= 0x80) {
      if (!readUtf8(in, c, out)) return false;
    } else {
      return false;  // a control byte or the end
    }
  }
}

inline bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// A number whose first byte `first` was read, into text; whether it has a
// fraction or an exponent. An integer's magnitude is gathered on the way
// (overflow: it did not fit 64 bits), so integers need no second parse.
struct NumberRead {
  bool isFloat = false;
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};

inline bool readNumber(Source& in, int first, std::string& text, NumberRead& n) {
  text.assign(1, static_cast<char>(first));
  n = NumberRead{};
  int c = first;
  if (c == '-') {
    n.negative = true;
    c = in.next();
    if (!isDigit(c)) return false;
    text += static_cast<char>(c);
  }
  n.magnitude = static_cast<uint64_t>(c - '0');
  if (c != '0') {
    while (isDigit(in.peek())) {
      const int d = in.next();
      text += static_cast<char>(d);
      const auto digit = static_cast<uint64_t>(d - '0');
      if (n.magnitude > (UINT64_MAX - digit) / 10) n.overflow = true;
      n.magnitude = n.magnitude * 10 + digit;
    }
  }
  if (in.peek() == '.') {
    n.isFloat = true;
    text += static_cast<char>(in.next());
    if (!isDigit(in.peek())) return false;
    while (isDigit(in.peek())) text += static_cast<char>(in.next());
  }
  if (in.peek() == 'e' || in.peek() == 'E') {
    n.isFloat = true;
    text += static_cast<char>(in.next());
    if (in.peek() == '+' || in.peek() == '-') text += static_cast<char>(in.next());
    if (!isDigit(in.peek())) return false;
    while (isDigit(in.peek())) text += static_cast<char>(in.next());
  }
  return true;
}

inline double strtodInCLocale(const char* text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text, nullptr, c);
}

// Integers that do not fit 64 bits become floats, as nlohmann has them.
template <class Handler>
bool emitNumber(Handler& h, const std::string& text, const NumberRead& n) {
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of INT64_MIN
  if (!n.isFloat && !n.overflow) {
    if (!n.negative) return h.number_unsigned(n.magnitude);
    if (n.magnitude <= kMinMagnitude) return h.number_integer(static_cast<int64_t>(0 - n.magnitude));
  }
  // nlohmann refuses a float that does not fit a double. JSON's point is not
  // the locale's, so the number is read in the C locale.
  double v = strtodInCLocale(text.c_str());
  return std::isfinite(v) && h.number_float(v, text);
}

inline bool readLiteral(Source& in, std::string_view rest) {
  for (char c : rest) {
    if (in.next() != static_cast<unsigned char>(c)) return false;
  }
  return true;
}

template <class Handler>
bool readKey(Source& in, Handler& h, std::string& buf) {
  in.skipSpace();
  if (in.next() != '"' || !readString(in, buf) || !h.key(buf)) return false;
  in.skipSpace();
  return in.next() == ':';
}

}  // namespace detail

// Reads one JSON value (and nothing after it but white space), calling the
// handler for each event. False when the text is not JSON or the handler
// stopped; the handler may have seen part of the events then.
template <class Handler>
bool read(Source& in, Handler& h) {
  using namespace detail;
  constexpr size_t kUnknownSize = static_cast<size_t>(-1);
  std::vector<char> open;  // '{' or '[' per open container
  std::string buf;
  for (;;) {
    in.skipSpace();
    int c = in.next();
    bool opened = false;
    switch (c) {
      case '{':
        if (!h.start_object(kUnknownSize)) return false;
        in.skipSpace();
        if (in.peek() == '}') {
          in.next();
          if (!h.end_object()) return false;
        } else {
          if (!readKey(in, h, buf)) return false;
          open.push_back('{');
          opened = true;
        }
        break;
      case '[':
        if (!h.start_array(kUnknownSize)) return false;
        in.skipSpace();
        if (in.peek() == ']') {
          in.next();
          if (!h.end_array()) return false;
        } else {
          open.push_back('[');
          opened = true;
        }
        break;
      case '"':
        if (!readString(in, buf) || !h.string(buf)) return false;
        break;
      case 't':
        if (!readLiteral(in, "rue") || !h.boolean(true)) return false;
        break;
      case 'f':
        if (!readLiteral(in, "alse") || !h.boolean(false)) return false;
        break;
      case 'n':
        if (!readLiteral(in, "ull") || !h.null()) return false;
        break;
      default: {
        NumberRead number;
        if ((c != '-' && !isDigit(c)) || !readNumber(in, c, buf, number) || !emitNumber(h, buf, number))
          return false;
      }
    }
    if (opened) continue;
    // After a value: close what ends here, then a comma leads to the next one.
    for (;;) {
      in.skipSpace();
      if (open.empty()) return in.peek() < 0;
      c = in.next();
      if (c == ',') {
        if (open.back() == '{' && !readKey(in, h, buf)) return false;
        break;
      }
      if (c == (open.back() == '{' ? '}' : ']')) {
        bool object = open.back() == '{';
        open.pop_back();
        if (!(object ? h.end_object() : h.end_array())) return false;
        continue;
      }
      return false;
    }
  }
}

}  // namespace tamlo::json_events
