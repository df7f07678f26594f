// The one text form of the day map: the exact writer and the strict reader.

#include "diary/days_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "common/utf8.h"

namespace ostrel {
namespace {

// Ratings are written in plain notation for decimal exponents in this range.
constexpr int kPlainExponentMin = -6;
constexpr int kPlainExponentMax = 12;
// Halfway between the largest float and 2^128: anything at least this large
// rounds to an infinity (the tie goes to the even neighbour, 2^128).
constexpr double kFloatOverflow = 0x1.ffffffp127;
// A rough record length, so that writing a large map seldom reallocates.
constexpr std::size_t kBytesPerRecordGuess = 96;
constexpr std::size_t kBytesPerAppGuess = 24;
constexpr int kFieldCount = 5;
// An exponent of more digits than this puts any number beyond a double's
// range, whatever its digits before the exponent.
constexpr std::string_view kLargestExponentText = "999999999999";

// The escape letter for each byte that JSON requires escaped and has a short
// form for; 'u' means \u00xx; 0 means the byte is written as it is.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

void append_valid_string(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char unicode[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(unicode, sizeof unicode);
    } else {
      const char pair[] = {'\\', escape};
      out.append(pair, sizeof pair);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Whatever bytes reached the map, only UTF-8 is written: the reader refuses a
// whole text for one invalid sequence.
void append_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_valid_string(out, text);
  } else {
    append_valid_string(out, valid_utf8(text));
  }
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_float(std::string& out, float value) {
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0f) {
    out += "0.0";
    return;
  }
  // Scientific form gives the shortest digits that read back to the same
  // float, as d.ddde±XX; the layout below is ours.
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, result.ptr);
  const std::size_t e_at = scientific.find('e');
  std::string digits(scientific.substr(0, e_at));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e_at + 1);
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+'), exponent_text.end(), exponent);
  const int count = static_cast<int>(digits.size());

  if (exponent < kPlainExponentMin || exponent > kPlainExponentMax) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    append_unsigned(out, static_cast<std::uint64_t>(std::abs(exponent)));
  } else if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

void append_rating(std::string& out, const std::optional<float>& rating) {
  if (rating && std::isfinite(*rating)) {
    append_float(out, *rating);
  } else {
    out += "null";
  }
}

void append_day(std::string& out, const Day& day) {
  out += "{\"rating\":";
  append_rating(out, day.rating);
  out += ",\"clicks\":";
  append_unsigned(out, day.clicks);
  out += ",\"secs\":";
  append_unsigned(out, day.secs);
  out += ",\"apps\":{";
  bool first = true;
  for (const auto& [name, secs] : day.apps) {
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    append_unsigned(out, secs);
  }
  out += day.shot ? "},\"shot\":true" : "},\"shot\":false";
  if (!day.clicks_counted) out += ",\"clicks_counted\":false";
  if (day.rated_at) {
    out += ",\"rated_at\":";
    append_unsigned(out, *day.rated_at);
  }
  out += '}';
}

float float_from_double(double value) {
  if (std::fabs(value) >= kFloatOverflow) {
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value));
  }
  return static_cast<float>(value);
}

bool is_integer_text(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

// An integer is rounded to a float once, straight from its digits, however
// many there are; an integer zero has no sign.
float float_from_integer_text(std::string_view text) {
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    const float infinity = std::numeric_limits<float>::infinity();
    return text.starts_with('-') ? -infinity : infinity;
  }
  return value == 0.0f ? 0.0f : value;
}

// For a number text that no double can hold: whether it lies beyond the
// largest double rather than below the smallest, from the decimal exponent of
// its first significant digit.
bool beyond_double_range(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t e_at = std::min(text.find_first_of("eE"), text.size());
  std::int64_t exponent = 0;
  if (e_at < text.size()) {
    std::string_view digits = text.substr(e_at + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > kLargestExponentText.size()) digits = kLargestExponentText;
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (negative) exponent = -exponent;
  }
  const std::string_view mantissa = text.substr(0, e_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;
  const auto shift = first < point ? static_cast<std::int64_t>(point - first) - 1
                                   : -static_cast<std::int64_t>(first - point);
  return exponent + shift > 0;
}

// A fraction or an exponent form is rounded by way of a double.
float float_from_fraction_text(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = text.starts_with('-');
    if (!beyond_double_range(text)) return negative ? -0.0f : 0.0f;
    const float infinity = std::numeric_limits<float>::infinity();
    return negative ? -infinity : infinity;
  }
  return float_from_double(value);
}

// Ratings are read from the number's own text, never from a value the JSON
// library computed: its conversion follows the process locale, and it refuses
// what no double can hold where a rating becomes an infinity.
float rating_from_text(std::string_view text) {
  return is_integer_text(text) ? float_from_integer_text(text) : float_from_fraction_text(text);
}

enum Field : unsigned { kRating, kClicks, kSecs, kApps, kShot };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"rating", "clicks", "secs",
                                                                   "apps", "shot"};
// Optional, and read only when it is a boolean: any other value is skipped
// like an unknown member, as a reader of the five members would.
constexpr std::string_view kClicksCountedName = "clicks_counted";
// Likewise optional, and read only when it is a counter.
constexpr std::string_view kRatedAtName = "rated_at";
constexpr unsigned kRequiredFields =
    (1u << kClicks) | (1u << kSecs) | (1u << kApps) | (1u << kShot);

// Applies the reading rules to the stream of JSON events. Every callback
// returns false to stop the parse at the first rule broken.
class DaysReader {
 public:
  bool null() {
    if (expect_ == Expect::kSkip) return skip_scalar();
    if (expect_ != Expect::kRating) return false;
    day_.rating.reset();
    return field_done();
  }
  bool boolean(bool value) {
    if (expect_ == Expect::kSkip) {
      if (skip_depth_ == 0 && in_clicks_counted_) day_.clicks_counted = value;
      return skip_scalar();
    }
    if (expect_ != Expect::kShot) return false;
    day_.shot = value;
    return field_done();
  }
  // A number with a sign, a fraction or an exponent, or beyond 64 bits; only
  // a rating may be one.
  bool number(std::string_view text) {
    if (expect_ == Expect::kSkip) {
      if (skip_depth_ == 0 && in_rated_at_) day_.rated_at.reset();
      return skip_scalar();
    }
    if (expect_ != Expect::kRating) return false;
    day_.rating = rating_from_text(text);
    return field_done();
  }
  // A plain decimal integer within 64 bits, as the tokenizer already read it.
  bool counter(std::uint64_t value) {
    if (expect_ == Expect::kSkip) {
      if (skip_depth_ == 0 && in_rated_at_) day_.rated_at = value;
      return skip_scalar();
    }
    if (expect_ == Expect::kRating) {
      // Rounded once to the nearest float, as from its digits; zero unsigned.
      day_.rating = static_cast<float>(value);
      return field_done();
    }
    switch (expect_) {
      case Expect::kClicks:
        day_.clicks = value;
        return field_done();
      case Expect::kSecs:
        day_.secs = value;
        return field_done();
      case Expect::kAppSecs:
        day_.apps.insert_or_assign(day_.apps.end(), std::move(app_name_), value);
        expect_ = Expect::kAppName;
        return true;
      default:
        return false;
    }
  }
  bool string() {
    if (expect_ == Expect::kSkip) return skip_scalar();
    return false;
  }

  bool start_object() {
    switch (expect_) {
      case Expect::kMap:
        expect_ = Expect::kDayKey;
        return true;
      case Expect::kRecord:
        start_record(false);
        expect_ = Expect::kMember;
        return true;
      case Expect::kApps:
        expect_ = Expect::kAppName;
        return true;
      case Expect::kSkip:
        ++skip_depth_;
        return true;
      default:
        return false;
    }
  }
  bool start_array() {
    switch (expect_) {
      case Expect::kRecord:
        start_record(true);
        expect_ = Expect::kRating;
        return true;
      case Expect::kSkip:
        ++skip_depth_;
        return true;
      default:
        return false;
    }
  }
  bool key(std::string& name) {
    switch (expect_) {
      case Expect::kDayKey:
        day_key_ = std::move(name);
        expect_ = Expect::kRecord;
        return true;
      case Expect::kMember:
        return member(name);
      case Expect::kAppName:
        app_name_ = std::move(name);
        expect_ = Expect::kAppSecs;
        return true;
      case Expect::kSkip:
        return true;
      default:
        return false;
    }
  }
  bool end_object() {
    switch (expect_) {
      case Expect::kDayKey:
        expect_ = Expect::kDone;
        return true;
      case Expect::kMember:
        return (seen_ & kRequiredFields) == kRequiredFields && finish_record();
      case Expect::kAppName:
        return field_done();
      case Expect::kSkip:
        return skip_end();
      default:
        return false;
    }
  }
  bool end_array() {
    if (expect_ == Expect::kSkip) return skip_end();
    if (expect_ != Expect::kArrayEnd) return false;
    return finish_record();
  }
  bool done() const { return expect_ == Expect::kDone; }
  DayMap take() { return std::move(days_); }

 private:
  enum class Expect {
    kMap,
    kDayKey,
    kRecord,
    kMember,
    kRating,
    kClicks,
    kSecs,
    kApps,
    kAppName,
    kAppSecs,
    kShot,
    kArrayEnd,
    kSkip,
    kDone,
  };

  static Expect expect_for(unsigned field) {
    constexpr std::array<Expect, kFieldCount> kExpects = {
        Expect::kRating, Expect::kClicks, Expect::kSecs, Expect::kApps, Expect::kShot};
    return kExpects[field];
  }

  void start_record(bool as_array) {
    day_ = Day{};
    seen_ = 0;
    unknown_names_.clear();
    in_array_ = as_array;
    array_index_ = 0;
  }

  bool member(std::string& name) {
    for (unsigned field = 0; field < kFieldCount; ++field) {
      if (name != kFieldNames[field]) continue;
      if (seen_ & (1u << field)) return false;
      seen_ |= 1u << field;
      expect_ = expect_for(field);
      return true;
    }
    in_clicks_counted_ = name == kClicksCountedName;
    in_rated_at_ = name == kRatedAtName;
    if (!unknown_names_.insert(std::move(name)).second) return false;
    expect_ = Expect::kSkip;
    skip_depth_ = 0;
    return true;
  }

  bool field_done() {
    if (!in_array_) {
      expect_ = Expect::kMember;
    } else if (++array_index_ < kFieldCount) {
      expect_ = expect_for(array_index_);
    } else {
      expect_ = Expect::kArrayEnd;
    }
    return true;
  }

  bool skip_scalar() { return skip_depth_ == 0 ? field_done() : true; }
  bool skip_end() { return --skip_depth_ == 0 ? field_done() : true; }

  bool finish_record() {
    days_.insert_or_assign(days_.end(), std::move(day_key_), std::move(day_));
    expect_ = Expect::kDayKey;
    return true;
  }

  Expect expect_ = Expect::kMap;
  DayMap days_;
  std::string day_key_;
  std::string app_name_;
  Day day_;
  unsigned seen_ = 0;
  std::set<std::string, std::less<>> unknown_names_;
  bool in_array_ = false;
  unsigned array_index_ = 0;
  std::size_t skip_depth_ = 0;
  bool in_clicks_counted_ = false;
  bool in_rated_at_ = false;
};

// JSON's tokens, read straight off the text: strings are checked (escapes,
// UTF-8, no control characters) and decoded, numbers checked against JSON's
// grammar and kept as the text they were written with, plain integers within
// 64 bits also as their value. Whatever is not a token is `invalid`.
class Tokenizer {
 public:
  enum class Token {
    begin_object,
    end_object,
    begin_array,
    end_array,
    name_separator,
    value_separator,
    value_string,
    value_unsigned,  // a plain integer within 64 bits
    value_number,    // any other number
    literal_true,
    literal_false,
    literal_null,
    end_of_input,
    invalid,
  };

  explicit Tokenizer(std::string_view text) : text_(text) {}

  Token scan() {
    while (at_ < text_.size() && is_whitespace(text_[at_])) ++at_;
    // A NUL byte ends the text where a token would start, as it always has
    // for this reader (nlohmann's tokenizer, which it used before, did so).
    if (at_ == text_.size() || text_[at_] == '\0') return Token::end_of_input;
    switch (text_[at_]) {
      case '{':
        return ++at_, Token::begin_object;
      case '}':
        return ++at_, Token::end_object;
      case '[':
        return ++at_, Token::begin_array;
      case ']':
        return ++at_, Token::end_array;
      case ':':
        return ++at_, Token::name_separator;
      case ',':
        return ++at_, Token::value_separator;
      case '"':
        return scan_string();
      case 't':
        return literal("true", Token::literal_true);
      case 'f':
        return literal("false", Token::literal_false);
      case 'n':
        return literal("null", Token::literal_null);
      default:
        return scan_number();
    }
  }

  // The last string, decoded; the caller may take it.
  std::string& string() { return string_; }
  // The last number as written.
  std::string_view number_text() const { return number_; }
  std::uint64_t number_unsigned() const { return unsigned_; }

 private:
  static bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Token literal(std::string_view word, Token token) {
    if (text_.substr(at_, word.size()) != word) return Token::invalid;
    at_ += word.size();
    return token;
  }

  std::size_t digits_from(std::size_t from) const {
    while (from < text_.size() && is_digit(text_[from])) ++from;
    return from;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Token scan_number() {
    const std::size_t start = at_;
    std::size_t end = at_;
    if (end < text_.size() && text_[end] == '-') ++end;
    if (end == text_.size() || !is_digit(text_[end])) return Token::invalid;
    end = text_[end] == '0' ? end + 1 : digits_from(end);
    bool plain = text_[start] != '-';
    if (end < text_.size() && text_[end] == '.') {
      const std::size_t fraction = end + 1;
      end = digits_from(fraction);
      if (end == fraction) return Token::invalid;
      plain = false;
    }
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-'))
        ++exponent;
      end = digits_from(exponent);
      if (end == exponent) return Token::invalid;
      plain = false;
    }
    number_ = text_.substr(start, end - start);
    at_ = end;
    if (plain) {
      const auto result = std::from_chars(number_.data(), number_.data() + number_.size(), unsigned_);
      if (result.ec == std::errc{}) return Token::value_unsigned;
    }
    return Token::value_number;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hexadecimal digits of a \u escape whose 'u' is at at_ - 1.
  std::optional<char32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_ + i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    at_ += 4;
    return value;
  }

  void append_code_point(char32_t c) {
    if (c < 0x80) {
      string_ += static_cast<char>(c);
    } else if (c < 0x800) {
      string_ += static_cast<char>(0xC0 | (c >> 6));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      string_ += static_cast<char>(0xE0 | (c >> 12));
      string_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      string_ += static_cast<char>(0xF0 | (c >> 18));
      string_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      string_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // A \u escape: a lone surrogate is no character.
  bool unicode_escape() {
    const auto first = hex4();
    if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return false;
    if (*first < 0xD800 || *first > 0xDBFF) {
      append_code_point(*first);
      return true;
    }
    if (text_.substr(at_, 2) != "\\u") return false;
    at_ += 2;
    const auto second = hex4();
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
    append_code_point(0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00));
    return true;
  }

  bool escape() {
    if (at_ == text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        string_ += c;
        return true;
      case 'b':
        string_ += '\b';
        return true;
      case 'f':
        string_ += '\f';
        return true;
      case 'n':
        string_ += '\n';
        return true;
      case 'r':
        string_ += '\r';
        return true;
      case 't':
        string_ += '\t';
        return true;
      case 'u':
        return unicode_escape();
      default:
        return false;
    }
  }

  // Runs of plain characters are copied whole.
  Token scan_string() {
    string_.clear();
    ++at_;
    for (;;) {
      const std::size_t run = at_;
      while (at_ < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[at_]);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        if (byte < 0x80) {
          ++at_;
          continue;
        }
        const std::size_t length = utf8_sequence_length(text_, at_);
        if (length == 0) return Token::invalid;
        at_ += length;
      }
      string_.append(text_.data() + run, at_ - run);
      if (at_ == text_.size()) return Token::invalid;
      const char c = text_[at_++];
      if (c == '"') return Token::value_string;
      if (c != '\\' || !escape()) return Token::invalid;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string string_;
  std::string_view number_;
  std::uint64_t unsigned_ = 0;
};

// Walks the JSON grammar over the tokenizer and hands each number to the
// reader as the text it was written with, or as its value where it is a
// plain integer. Nesting is kept on a heap stack, so no depth of input can
// exhaust the call stack.
class JsonWalker {
 public:
  explicit JsonWalker(std::string_view text) : lexer_(text) {}

  bool walk(DaysReader& reader) {
    Token token = lexer_.scan();
    for (;;) {
      // Down: open containers until a scalar or an empty container ends a value.
      Step step;
      do {
        step = enter(reader, token);
      } while (step == Step::kOpened);
      if (step == Step::kFailed) return false;
      // Up: close containers, or find where the next value starts.
      for (;;) {
        if (open_.empty()) return lexer_.scan() == Token::end_of_input;
        token = lexer_.scan();
        const bool in_object = open_.back();
        if (token == Token::value_separator) {
          token = lexer_.scan();
          if (in_object && !member_name(reader, token)) return false;
          if (in_object) token = lexer_.scan();
          break;
        }
        if (token != (in_object ? Token::end_object : Token::end_array)) return false;
        if (!(in_object ? reader.end_object() : reader.end_array())) return false;
        open_.pop_back();
      }
    }
  }

 private:
  using Token = Tokenizer::Token;
  enum class Step { kOpened, kValueDone, kFailed };

  static Step step_of(bool ok) { return ok ? Step::kValueDone : Step::kFailed; }

  // Opens a non-empty container, leaving in `token` the first token of its
  // first value (after the member name in an object), or reads a whole
  // scalar or empty container.
  Step enter(DaysReader& reader, Token& token) {
    switch (token) {
      case Token::begin_object:
        if (!reader.start_object()) return Step::kFailed;
        token = lexer_.scan();
        if (token == Token::end_object) return step_of(reader.end_object());
        if (!member_name(reader, token)) return Step::kFailed;
        open_.push_back(true);
        token = lexer_.scan();
        return Step::kOpened;
      case Token::begin_array:
        if (!reader.start_array()) return Step::kFailed;
        token = lexer_.scan();
        if (token == Token::end_array) return step_of(reader.end_array());
        open_.push_back(false);
        return Step::kOpened;
      case Token::value_unsigned:
        return step_of(reader.counter(lexer_.number_unsigned()));
      case Token::value_number:
        return step_of(reader.number(lexer_.number_text()));
      case Token::value_string:
        return step_of(reader.string());
      case Token::literal_true:
        return step_of(reader.boolean(true));
      case Token::literal_false:
        return step_of(reader.boolean(false));
      case Token::literal_null:
        return step_of(reader.null());
      default:
        return Step::kFailed;
    }
  }

  bool member_name(DaysReader& reader, Token token) {
    return token == Token::value_string && reader.key(lexer_.string()) &&
           lexer_.scan() == Token::name_separator;
  }

  Tokenizer lexer_;
  std::vector<bool> open_;  // true for an object, false for an array
};

}  // namespace

std::string today_key() {
  const std::time_t now = std::time(nullptr);
  // localtime_r reads the time zone only once per process; tzset reads it
  // again (TZ, or /etc/localtime when that file changed), so a traveller's
  // new zone moves the day key at the next call.
  tzset();
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string days_to_json(const DayMap& days) {
  std::size_t guess = 2;
  for (const auto& [key, day] : days) {
    guess += key.size() + kBytesPerRecordGuess + day.apps.size() * kBytesPerAppGuess;
  }
  std::string out;
  out.reserve(guess);
  out += '{';
  bool first = true;
  for (const auto& [key, day] : days) {
    if (!first) out += ',';
    first = false;
    append_string(out, key);
    out += ':';
    append_day(out, day);
  }
  out += '}';
  return out;
}

std::optional<DayMap> days_from_json(std::string_view text) {
  // This form has no byte-order mark (the tokenizer would refuse it anyway).
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  DaysReader reader;
  if (!JsonWalker(text).walk(reader) || !reader.done()) return std::nullopt;
  return reader.take();
}

std::string days_changed_payload(std::uint64_t revision, std::string_view today) {
  return nlohmann::json{{"revision", revision}, {"day", today}}.dump();
}

}  // namespace ostrel
