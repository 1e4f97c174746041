/*
 * Parses and writes JSON without deep recursion on the program's side. Reading feeds nlohmann's
 * SAX parser into BoundedDomSax, which forwards each event to the library's DOM builder but counts
 * open arrays and objects and throws once the count passes the bound. Writing walks the value with
 * an explicit stack of Frame entries in writeText, with writeValue emitting leaves and opening
 * containers. appendJsonString escapes each string and key, copying long plain runs eight bytes at
 * a time and replacing invalid UTF-8.
 */
#include "platform/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/map_read.h"

namespace tamlo::models {
namespace {

using Json = nlohmann::json;

// Builds the DOM like nlohmann's own parser, but refuses nesting past a bound
// before it is built (dump, copy and comparison of nlohmann values recurse).
class BoundedDomSax {
 public:
  // The second argument makes the DOM builder throw on parse errors, which readJsonText turns into
  // MapReadError.
  BoundedDomSax(Json& result, int maxDepth) : dom_(result, true), maxDepth_(maxDepth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    enter();
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    enter();
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    return dom_.parse_error(pos, token, ex);
  }

 private:
  void enter() {
    // Depth counts open containers, and a top-level scalar is depth 0. With maxDepth 2, "[[[]]]"
    // throws on the third bracket.
    if (++depth_ > maxDepth_) {
      throw MapReadError("document nested deeper than " + std::to_string(maxDepth_) + " levels");
    }
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int maxDepth_;
  int depth_ = 0;
};

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0x80 to 0xC1 match no branch and fall through to 0, as do 0xF5 and above.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Copy a run of characters that need no escape in one go.
    size_t run = i;
    // Eight bytes at a time while none is a control, quote, backslash or non-ASCII byte.
    while (run + 8 <= s.size()) {
      // memcpy avoids an unaligned load. Byte order does not matter, because the test only asks
      // whether any byte in the word is special.
      uint64_t w;
      std::memcpy(&w, s.data() + run, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
      // The terms flag bytes with the high bit set, bytes below 0x20, and bytes equal to a quote
      // or backslash. A flag can land on a harmless byte next to a special one, but that only
      // stops the fast path early: the byte loop below decides exactly where the run ends.
      uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | hasZeroByte(w ^ (kOnes * '"')) |
                         hasZeroByte(w ^ (kOnes * '\\'));
      if (special) break;
      run += 8;
    }
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8SequenceLength(s, i);
      // An invalid sequence is replaced and only its first byte is skipped, so a valid sequence
      // starting at the next byte is still kept.
      if (len == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

namespace {

template <class J>
struct Frame {
  const J* value;
  typename J::const_iterator it;
  bool first;
};

template <class J>
void writeValue(std::string& out, const J& v, std::vector<Frame<J>>& stack) {
  // 24 bytes hold any 64-bit integer in decimal, which is at most 20 characters with its sign.
  char buf[24];
  switch (v.type()) {
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array: {
      bool isObject = v.is_object();
      // Empty containers are closed at once and never get a frame, so every frame has at least one
      // child to write.
      if (v.empty()) {
        out.append(isObject ? "{}" : "[]");
      } else {
        out.push_back(isObject ? '{' : '[');
        // Only the opening bracket is written here; writeText writes the children, commas, keys
        // and the closing bracket from this frame.
        stack.push_back(Frame<J>{&v, v.cbegin(), true});
      }
      return;
    }
    case nlohmann::json::value_t::string:
      appendJsonString(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case nlohmann::json::value_t::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.append("null");
      return;
    default:
      // Floats and binary values are leaves: nlohmann's dump does not recurse for them.
      out.append(v.dump());
      return;
  }
}

template <class J>
std::string writeText(const J& root) {
  std::string out;
  std::vector<Frame<J>> stack;
  writeValue(out, root, stack);
  // Each pass writes one child of the innermost open container, or closes that container once its
  // iterator reaches the end. For [1,[2]] the output grows as "[", "1", ",[", "2", "]", "]".
  while (!stack.empty()) {
    Frame<J>& f = stack.back();
    if (f.it == f.value->cend()) {
      out.push_back(f.value->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    if (f.value->is_object()) {
      // Keys come in the container's iteration order: insertion order for ordered_json, sorted
      // order for json.
      appendJsonString(out, f.it.key());
      out.push_back(':');
    }
    const J& child = *f.it;
    ++f.it;
    writeValue(out, child, stack);  // may grow the stack: f is not used after this
  }
  return out;
}

}  // namespace

nlohmann::json readJsonText(std::string_view text, int maxDepth) {
  Json result;
  BoundedDomSax sax(result, maxDepth);
  try {
    // MapReadError from the depth check is not a nlohmann exception, so it passes through this
    // catch unchanged.
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const nlohmann::json::exception& e) {
    throw MapReadError(std::string("not valid JSON: ") + e.what());
  }
  return result;
}

std::string writeJsonText(const nlohmann::ordered_json& value) {
  return writeText(value);
}
std::string writeJsonText(const nlohmann::json& value) {
  return writeText(value);
}

}  // namespace tamlo::models
