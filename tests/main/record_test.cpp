/*
 * Describes two small structs through record::Fields and checks what is derived from those lists:
 * the JSON writer, the strict reader and the text form. The order of a list sets the key order in
 * written JSON, the positions in the array form and the order in text_form. Inner is nested in
 * Sample, so errors and output are also checked one level down.
 */
#include "main/record.h"

#include <gtest/gtest.h>

namespace hml {
namespace {

struct Inner {
  std::string label;
  bool on = false;
  bool operator==(const Inner&) const = default;
};

// Mixes the kinds of member a list can hold here: string, integer, optional, vector of records and
// map. The defaulted comparison is what lets the tests compare whole records.
struct Sample {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
  std::vector<Inner> parts;
  std::map<std::string, std::string> tags;
  bool operator==(const Sample&) const = default;
};

}  // namespace

namespace record {
// A specialization has to be declared in a namespace that encloses its template, so the unnamed
// namespace is closed before this and reopened after it. The name given here shows up in reader
// errors ("expected struct Sample") and in text_form.
template <>
struct Fields<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr std::tuple list{member("label", &Inner::label), member("on", &Inner::on)};
};
template <>
struct Fields<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr std::tuple list{member("name", &Sample::name), member("port", &Sample::port),
                                   member("note", &Sample::note), member("parts", &Sample::parts),
                                   member("tags", &Sample::tags)};
};
}  // namespace record

namespace {

Sample full_sample() { return Sample{"a\"b", 80, "n", {{"x", true}, {"y", false}}, {{"k", "v"}}}; }

std::string error_of(std::string_view text) {
  auto r = strict_json::parse_as<Sample>(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(Record, WriterWalksTheListInOrderWithAbsentOptionalsAsNull) {
  Sample s = full_sample();
  // An absent optional is written as null and not left out, so a written Sample has all five keys.
  s.note.reset();
  EXPECT_EQ(json(s).dump(),
            R"({"name":"a\"b","port":80,"note":null,"parts":[{"label":"x","on":true},{"label":"y","on":false}],)"
            R"("tags":{"k":"v"}})");
}

TEST(Record, WrittenRecordReadsBackEqual) {
  for (Sample s : {full_sample(), Sample{}}) {
    auto back = strict_json::parse_as<Sample>(json(s).dump(2));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
}

TEST(Record, ReaderTakesObjectOrArrayFormAndAMissingOptional) {
  auto object = strict_json::parse_as<Sample>(R"({"tags": {}, "parts": [], "port": 7, "name": "n"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (Sample{"n", 7, std::nullopt, {}, {}}));

  // Array form works at both levels: ["x", true] is an Inner inside the array that is the Sample.
  auto array = strict_json::parse_as<Sample>(R"(["n", 7, "t", [["x", true]], {"k": "v"}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (Sample{"n", 7, "t", {{"x", true}}, {{"k", "v"}}}));
}

TEST(Record, ReaderErrorsAreTheStrictReadersTexts) {
  // Columns point at the end of the offending token. In the first case the missing port is noticed
  // at the closing brace, character 38; in the second, the repeated key "name" ends at character
  // 31. A fault in a nested record gets the nested position: the missing `on` is reported at the
  // brace that closes the part, column 49.
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"name": "a", "parts": [], "tags": {}})", "missing field `port` at line 1 column 38"},
      {R"({"name": "a", "port": 1, "name": "b"})", "duplicate field `name` at line 1 column 31"},
      {R"({"name": "a", "port": "80"})", "invalid type: string \"80\", expected u16 at line 1 column 26"},
      {R"(["a", 7])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 8"},
      {R"({"name": "a", "port": 1, "parts": [{"label": "x"}], "tags": {}})", "missing field `on` at line 1 column 49"},
      {R"({"name": "a", "port": 1, "parts": [], "tags": []})",
       "invalid type: sequence, expected a map at line 1 column 48"},
      {R"(3)", "invalid type: integer `3`, expected struct Sample at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Record, TextFormShowsEveryFieldInListOrder) {
  EXPECT_EQ(record::text_form(full_sample()),
            R"(Sample { name: "a\"b", port: 80, note: Some("n"), parts: [Inner { label: "x", on: true }, )"
            R"(Inner { label: "y", on: false }], tags: {"k": "v"} })");
  EXPECT_EQ(record::text_form(Sample{}), R"(Sample { name: "", port: 0, note: None, parts: [], tags: {} })");
}

}  // namespace
}  // namespace hml
