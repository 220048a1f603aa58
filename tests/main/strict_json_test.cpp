/*
 * Pins down the strict JSON reader: which documents it accepts, how it types numbers, and the
 * exact wording and position of its errors. Text goes through parse to a Node and then through
 * read to a typed value; parse_as does both. Sample has a hand-written Reader, which shows how a
 * record type is hooked in. Most error tests go through error_of, which turns a successful read
 * into "<ok>" so that it can be compared like an error.
 */
#include "main/strict_json.h"

#include <gtest/gtest.h>

namespace hml::strict_json {
namespace {

struct Sample {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
};

}  // namespace

template <>
struct Reader<Sample> {
  // The field entries refer to members of s, so read_record fills s as it goes and returns only
  // success or an error. The order of the entries is the order of the array form. Only note may be
  // missing; leaving out name or port is an error.
  static Result<Sample> read(const Node& n) {
    Sample s;
    const Field fields[] = {field("name", s.name), field("port", s.port), optional_field("note", s.note)};
    if (auto r = read_record(n, "Sample", fields); !r) return std::move(r).take_error();
    return s;
  }
};

namespace {

std::string error_of(std::string_view text) {
  auto r = parse_as<Sample>(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(StrictJson, ReadsObjectFormWithKeysInAnyOrderAndSkipsUnknownKeys) {
  auto r = parse_as<Sample>(R"({"port": 80, "extra": [1, {"x": null}], "name": "a"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->port, 80);
  EXPECT_FALSE(r->note.has_value());
}

TEST(StrictJson, ReadsArrayFormOfExactLength) {
  auto r = parse_as<Sample>(R"(["a", 7, "n"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->note, "n");
  // A short array is reported at its closing bracket, a long one at the first extra element: in
  // the next check the surplus 1 is character 16. A wrong element type is reported before the
  // length is looked at, so [1] complains about the string and not about two missing values.
  EXPECT_EQ(error_of(R"(["a", 7])"), "invalid length 2, expected struct Sample with 3 elements at line 1 column 8");
  EXPECT_EQ(error_of(R"(["a", 7, null, 1])"), "trailing characters at line 1 column 16");
  EXPECT_EQ(error_of(R"([1])"), "invalid type: integer `1`, expected a string at line 1 column 2");
}

TEST(StrictJson, RecordErrorsNameTheFieldAndThePlace) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"name": "a"})", "missing field `port` at line 1 column 13"},
      {R"({"name": "a", "port": 1, "name": "b"})", "duplicate field `name` at line 1 column 31"},
      {"{\"name\": \"a\",\n \"port\": \"80\"}", "invalid type: string \"80\", expected u16 at line 2 column 13"},
      {R"({"name": "a", "port": 80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 26"},
      {R"({"name": "a", "port": 8e1})", "invalid type: floating point `80.0`, expected u16 at line 1 column 25"},
      {R"({"name": "a", "port": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 27"},
      {R"({"name": "a", "port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 24"},
      {R"({"name": null, "port": 1})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": "a", "port": 1, "note": 5})", "invalid type: integer `5`, expected a string at line 1 column 34"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {R"({"name": "a", "port": 1} x)", "trailing characters at line 1 column 26"},
      {R"({"name": "a", "port": 1}})", "trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(StrictJson, DuplicateUnknownKeysAreSkippedLikeOtherUnknownKeys) {
  // Only keys that the record knows are checked for repeats; a second "name" would be refused.
  EXPECT_EQ(error_of(R"({"x": 1, "x": 2, "name": "a", "port": 1})"), "<ok>");
}

TEST(StrictJson, OnlyWhitespaceMayFollowTheDocument) {
  EXPECT_EQ(error_of("{\"name\": \"a\", \"port\": 1} \n\t\r\n"), "<ok>");
}

TEST(StrictJson, SyntaxErrorsAreRefusedWithAPlace) {
  const std::string_view bad[] = {
      "",
      "\xEF\xBB\xBF{\"name\": \"a\", \"port\": 1}",  // byte-order mark
      "{\"name\": \"a\", \"port\": 1,}",             // trailing comma
      "{\"name\": \"a\", /* c */ \"port\": 1}",      // comment
      "{\"name\": \"a\" \"port\": 1}",
      "{\"name\": \"\xff\", \"port\": 1}",  // invalid UTF-8
  };
  for (auto text : bad) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  // No character has been read yet, hence column 0.
  EXPECT_EQ(parse("").error(), "EOF while parsing a value at line 1 column 0");
}

TEST(StrictJson, IntegersAreTypedExactly) {
  struct Case {
    std::string_view text;
    bool u64_ok;
    bool i32_ok;
  };
  // These all parse; it is the typed read that refuses. 18446744073709551615 is the largest u64,
  // and one more turns the number into a float, which neither integer type takes. 1.0 and 1e2 are
  // refused although their values are whole, because how the number is written decides its type.
  const Case cases[] = {
      {"0", true, true},
      {"18446744073709551615", true, false},
      {"18446744073709551616", false, false},  // beyond u64: read as a float
      {"2147483647", true, true},
      {"2147483648", true, false},
      {"-2147483648", false, true},
      {"-2147483649", false, false},
      {"1.0", false, false},
      {"1e2", false, false},
      {"\"1\"", false, false},
  };
  for (const auto& c : cases) {
    auto n = parse(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(read<std::uint64_t>(*n).ok(), c.u64_ok) << c.text;
    EXPECT_EQ(read<std::int32_t>(*n).ok(), c.i32_ok) << c.text;
  }
  // The nearest double is 2^64 itself, printed with the shortest digits that identify it and zeros
  // after them, so the message differs from the input.
  EXPECT_EQ(read<std::uint64_t>(*parse("18446744073709551616")).error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
  EXPECT_EQ(read<std::int32_t>(*parse("2147483648")).error(),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
}

TEST(StrictJson, ValuesNotReadFromTextCarryNoPlace) {
  json v = json::parse(R"({"name": "a", "port": "80"})");
  // A Node made from an existing value has no source text, so the message ends without "at line
  // ... column ...".
  auto r = read<Sample>(from_value(v));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: string \"80\", expected u16");
}

TEST(StrictJson, DeepNestingIsRefusedNotOverflowed) {
  // The brackets are never closed, but the depth limit must be hit long before the end of the
  // text, or recursion could exhaust the stack.
  std::string deep(100000, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

TEST(StrictJson, FloatsAreDescribedWithoutExponent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"80.0", "floating point `80.0`"},
      {"2106.5", "floating point `2106.5`"},
      {"-0.25", "floating point `-0.25`"},
      {"1e-7", "floating point `0.0000001`"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(describe(*parse(text)), expected) << text;
}

TEST(StrictJson, StringsAreQuotedWithEscapesInErrors) {
  // The column counts characters of the source, escapes included: the literal takes 12 with its
  // quotes, though the string it yields has 7.
  auto r = read<std::uint16_t>(*parse(R"("a\"b\\c\nd")"));
  EXPECT_EQ(r.error(), "invalid type: string \"a\\\"b\\\\c\\nd\", expected u16 at line 1 column 12");
}

}  // namespace
}  // namespace hml::strict_json
