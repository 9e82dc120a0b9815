/*
 * Converts between table text and values. CompareNoCase orders cp1251 bytes without case and puts
 * ё right after е. ParseInt32 reads decimal, "$" or "0x" hex, and ParseInt32Or0 falls back to
 * zero. ParseDouble needs the whole trimmed text to be one number. FormatGeneral prints up to 15
 * significant digits, in plain or E notation. The functions share no state and need no order of
 * calls.
 */
#include "table/text_convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/cp1251_case.h"

namespace korvel::table_text {

namespace {
// Sort weight of a lower-cased byte: ё (0xB8) goes between е (0xE5) and ж.
inline uint32_t Weight(uint8_t c) {
  const uint8_t l = LowerCp1251(c);
  // Weights are doubled so the odd slots stay free: е weighs 0x1CA, ж 0x1CC, and ё takes 0x1CB
  // between them.
  if (l == 0xB8) return (0xE5u << 1) | 1u;
  return uint32_t{l} << 1;
}
}  // namespace

// Returns -1, 0 or 1 at the first differing weight; when one text is a prefix of the other, the
// shorter sorts first, so "a" precedes "ab".
int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t wa = Weight(static_cast<uint8_t>(a[i]));
    const uint32_t wb = Weight(static_cast<uint8_t>(b[i]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {
// Strips only spaces and tabs, so an all-blank text becomes empty.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

// Only leading blanks are skipped, so a trailing blank fails as a non-digit. The sign comes before
// the hex prefix: "-$10" parses, "$-10" fails. On failure *out is left untouched.
bool ParseInt32(std::string_view text, int32_t* out) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign or prefix with no digits, such as "-" or "0x", fails.
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Capping at 2^32 keeps the accumulator far from uint64 overflow; 2^32 itself still fails the
    // range checks below.
    if (v > (uint64_t{1} << 32)) return false;
  }
  int64_t sv = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  // Unsigned hex up to 0xFFFFFFFF is taken as raw bits: "$FFFFFFFF" gives -1. Decimal and negative
  // hex must fit int32, so "2147483648" fails and "-2147483648" passes.
  if (base == 16 && !negative && v <= 0xFFFFFFFFull) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));  // hex may give the full 32 bits
    return true;
  }
  if (sv < std::numeric_limits<int32_t>::min() || sv > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(sv);
  return true;
}

int32_t ParseInt32Or0(std::string_view text) {
  int32_t v = 0;
  // A failed parse and the text "0" both give 0.
  return ParseInt32(text, &v) ? v : 0;
}

bool ParseDouble(std::string_view text, double* out) {
  std::string_view s = TrimBlanks(text);
  // from_chars takes no leading '+', so one is dropped here. Trailing text such as "1.5x", or an
  // out-of-range value, returns false.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

std::string FormatGeneral(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  char buf[64];
  const double a = std::fabs(v);
  // The log10 exponent is only a first guess. The %.14e exponent below replaces it, since
  // 999999999999999.9 rounds to 1.00000000000000e+15 and must count as exponent 15.
  int exp10 = static_cast<int>(std::floor(std::log10(a)));
  // Rounding to 15 digits may carry into the next power of ten.
  std::snprintf(buf, sizeof buf, "%.14e", v);
  if (const char* e = std::strchr(buf, 'e')) exp10 = std::atoi(e + 1);
  // E notation is used below 1e-5 and from 1e15. For 1.5e-7 the mantissa "1.50000000000000" is
  // trimmed to "1.5", giving "1.5E-7".
  if (exp10 < -5 || exp10 >= 15) {
    // Mantissa without trailing zeros, then "E" and the plain exponent.
    std::string m(buf, std::strchr(buf, 'e'));
    if (m.find('.') != std::string::npos) {
      while (m.back() == '0') m.pop_back();
      if (m.back() == '.') m.pop_back();
    }
    return m + "E" + std::to_string(exp10);
  }
  // With 14 - exp10 decimals there are 15 significant digits: 123.456 prints "123.456000000000"
  // and is trimmed to "123.456".
  std::snprintf(buf, sizeof buf, "%.*f", exp10 >= 14 ? 0 : 14 - exp10, v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace korvel::table_text
