#include "control/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace q7341 {
namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks a text as if its blanks, tabs and line feeds had been taken out.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) { SkipBlanks(); }

  // The current character, or '\0' at the end.
  char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  void Next() {
    ++m_pos;
    SkipBlanks();
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsSkipped(m_text[m_pos])) ++m_pos;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

int DigitValue(char c, int base) {
  int value = base;
  if (IsDigit(c)) {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

// "&H1F" or "&O17": a non-negative magnitude, no digits giving 0.
double ReadRadixNumber(Cursor& cursor) {
  cursor.Next();  // the '&'
  const char prefix = cursor.Peek();
  int base = 0;
  if (prefix == 'H' || prefix == 'h') {
    base = 16;
  } else if (prefix == 'O' || prefix == 'o') {
    base = 8;
  } else {
    return 0.0;
  }
  cursor.Next();
  double value = 0.0;
  for (int digit = DigitValue(cursor.Peek(), base); digit >= 0;
       digit = DigitValue(cursor.Peek(), base)) {
    value = value * base + digit;
    cursor.Next();
  }
  return value;
}

// from_chars reports a result beyond a double's range without a value. Tell
// overflow from underflow by the decimal magnitude of the first significant
// digit: `number` is [-]digits[.digits][e[sign]digits].
double OutOfRangeValue(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  const std::size_t exponent_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent_at);
  std::int64_t magnitude = 0;  // power of ten of the first significant digit
  bool seen_period = false;
  bool seen_significant = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_period = true;
    } else if (IsDigit(c)) {
      if (!seen_significant && c != '0') seen_significant = true;
      if (seen_significant && !seen_period) ++magnitude;
      if (!seen_significant && seen_period) --magnitude;
    }
  }
  if (exponent_at != std::string_view::npos) {
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    for (char c : number.substr(exponent_at + 1)) {
      if (c == '-') exponent_negative = true;
      // Saturate: any exponent this large already decides the outcome.
      if (IsDigit(c) && exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    magnitude += exponent_negative ? -exponent : exponent;
  }
  const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

template <typename Int>
Int RoundTiesToEven(double value) {
  constexpr double kMin = std::numeric_limits<Int>::min();
  constexpr double kMax = std::numeric_limits<Int>::max();
  if (std::isnan(value)) return 0;
  if (value <= kMin) return std::numeric_limits<Int>::min();
  if (value >= kMax) return std::numeric_limits<Int>::max();
  double whole = std::floor(value);
  const double fraction = value - whole;  // exact for values this small
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
    whole += 1.0;
  }
  return static_cast<Int>(whole);
}

}  // namespace

double NumberFromText(std::string_view text) {
  Cursor cursor(text);
  if (cursor.Peek() == '&') return ReadRadixNumber(cursor);

  // Gather the number without its blanks, in the form from_chars reads.
  std::string number;
  if (cursor.Peek() == '-' || cursor.Peek() == '+') {
    if (cursor.Peek() == '-') number += '-';
    cursor.Next();
  }
  bool has_digits = false;
  bool has_period = false;
  for (char c = cursor.Peek(); IsDigit(c) || (c == '.' && !has_period); c = cursor.Peek()) {
    has_digits = has_digits || IsDigit(c);
    has_period = has_period || c == '.';
    number += c;
    cursor.Next();
  }
  if (!has_digits) return 0.0;

  if (cursor.Peek() == 'E' || cursor.Peek() == 'e') {
    // The exponent counts only when digits follow; "1e" reads as 1.
    std::string exponent = "e";
    cursor.Next();
    if (cursor.Peek() == '-' || cursor.Peek() == '+') {
      exponent += cursor.Peek();
      cursor.Next();
    }
    if (IsDigit(cursor.Peek())) {
      for (char c = cursor.Peek(); IsDigit(c); c = cursor.Peek()) {
        exponent += c;
        cursor.Next();
      }
      number += exponent;
    }
  }

  double value = 0.0;
  const char* const end = number.data() + number.size();
  const auto result = std::from_chars(number.data(), end, value);
  if (result.ec == std::errc::result_out_of_range) return OutOfRangeValue(number);
  return value;
}

std::string NumberToText(std::int16_t value) {
  char buffer[8];  // sign position and up to five digits
  char* begin = buffer;
  if (value >= 0) *begin++ = ' ';
  const auto result = std::to_chars(begin, std::end(buffer), value);
  return std::string(buffer, result.ptr);
}

std::int16_t RoundToInt16(double value) { return RoundTiesToEven<std::int16_t>(value); }

std::int32_t RoundToInt32(double value) { return RoundTiesToEven<std::int32_t>(value); }

}  // namespace q7341
