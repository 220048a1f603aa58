// The record's file format, its text form and its readers.
#include <gtest/gtest.h>

#include <limits>

#include "main/command_args.h"
#include "modules/settings/launcher_settings.h"

namespace hml {
namespace {

// The exact bytes expected for the default record: two-space indent, fields in order, an absent
// username as null and no newline after the brace. Only the address is taken from the code under
// test.
std::string default_file_text() {
  return "{\n"
         "  \"game_path\": \"\",\n"
         "  \"auto_update\": false,\n"
         "  \"language\": \"\",\n"
         "  \"last_check\": 0,\n"
         "  \"username\": null,\n"
         "  \"architecture\": \"\",\n"
         "  \"win10_mouse_fix\": true,\n"
         "  \"dev_mode\": false,\n"
         "  \"background_preference\": \"\",\n"
         "  \"server_ip\": \"" +
         default_server_ip() +
         "\",\n"
         "  \"server_port\": 2106\n"
         "}";
}

// A record with every field set to something that strains the format. The optionals are all
// present, the last two with an empty string and a zero, which must not turn into null.
LauncherSettings full_record() {
  LauncherSettings s;
  s.game_path = "C:\\Games\\Zeph \"Orvanth\"/x";
  s.auto_update = true;
  s.language = "de";
  // 2^64 - 1, or 18446744073709551615. It would be lost by a detour through a signed 64-bit
  // integer or a double.
  s.last_check = std::numeric_limits<std::uint64_t>::max();
  s.username = "Spieler \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  s.architecture = "x64";
  s.win10_mouse_fix = false;
  s.dev_mode = true;
  s.background_preference = "line\nfeed\ttab\rcr\x01\x1f\x7f\b\f";
  s.server_ip = "";
  s.server_port = 0;
  return s;
}

TEST(SettingsFileFormat, DefaultRecordBytes) {
  auto text = settings_file_text(default_launcher_settings());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, default_file_text());
}

TEST(SettingsFileFormat, EscapingNumbersAndNonAscii) {
  auto text = settings_file_text(full_record());
  ASSERT_TRUE(text.ok()) << text.error();
  // The backslash and quote in the path are escaped while the forward slash stays as it is.
  const std::string expected =
      "{\n"
      "  \"game_path\": \"C:\\\\Games\\\\Zeph \\\"Orvanth\\\"/x\",\n"
      "  \"auto_update\": true,\n"
      "  \"language\": \"de\",\n"
      "  \"last_check\": 18446744073709551615,\n"
      "  \"username\": \"Spieler \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\",\n"
      "  \"architecture\": \"x64\",\n"
      "  \"win10_mouse_fix\": false,\n"
      "  \"dev_mode\": true,\n"
      "  \"background_preference\": \"line\\nfeed\\ttab\\rcr\\u0001\\u001f\x7f\\b\\f\",\n"
      "  \"server_ip\": \"\",\n"
      "  \"server_port\": 0\n"
      "}";
  EXPECT_EQ(*text, expected);
}

// An absent optional keeps its key and is written as null; it is not left out. The port is the
// last field, so its null is followed by the closing brace without a comma.
TEST(SettingsFileFormat, AbsentOptionalsAreNull) {
  auto text = settings_file_text(empty_launcher_settings());
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"username\": null,\n"), std::string::npos);
  EXPECT_NE(text->find("\"server_ip\": null,\n"), std::string::npos);
  EXPECT_NE(text->find("\"server_port\": null\n}"), std::string::npos);
  EXPECT_NE(text->back(), '\n');
}

TEST(SettingsFileFormat, TextThatIsNotUtf8CannotBeSerialised) {
  LauncherSettings s = default_launcher_settings();
  s.game_path = "bad \xFF byte";
  auto text = settings_file_text(s);
  ASSERT_FALSE(text.ok());
  // The index counts bytes from zero: "bad " fills 0 to 3, so the stray 0xFF is at 4.
  EXPECT_EQ(text.error(), "invalid UTF-8 byte at index 4: 0xFF");
}

// Compares both ways: the record read back equals the one written, and writing it again gives the
// same bytes. The three records cover absent optionals, present ones and the awkward characters.
TEST(SettingsFileFormat, RoundTrips) {
  for (const LauncherSettings& s : {default_launcher_settings(), empty_launcher_settings(), full_record()}) {
    auto text = settings_file_text(s);
    ASSERT_TRUE(text.ok());
    auto back = parse_launcher_settings(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    auto again = settings_file_text(*back);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *text);
  }
}

// The order matters as well as the names: an object that sorts its keys would put "architecture"
// first and fail here.
TEST(SettingsJson, ObjectHasElevenKeysInFieldOrder) {
  json j = default_launcher_settings();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"game_path", "auto_update", "language", "last_check", "username",
                                            "architecture", "win10_mouse_fix", "dev_mode", "background_preference",
                                            "server_ip", "server_port"}));
  EXPECT_TRUE(j["username"].is_null());
  EXPECT_EQ(j["server_port"], 2106);
}

TEST(SettingsRecords, DefaultAndEmpty) {
  LauncherSettings d = default_launcher_settings();
  EXPECT_TRUE(d.win10_mouse_fix);
  EXPECT_FALSE(d.auto_update);
  EXPECT_FALSE(d.dev_mode);
  EXPECT_EQ(d.server_ip, default_server_ip());
  EXPECT_EQ(d.server_port, 2106);
  EXPECT_FALSE(d.username.has_value());
  // The check above compares the record with the function's own answer; this one pins the length
  // of the address itself.
  EXPECT_EQ(default_server_ip().size(), 13u);

  LauncherSettings e = empty_launcher_settings();
  EXPECT_FALSE(e.win10_mouse_fix);
  EXPECT_FALSE(e.server_ip.has_value());
  EXPECT_FALSE(e.server_port.has_value());
}

// Optionals appear as None or Some(...), and strings are quoted with backslash, quote, newline,
// return and tab escaped. Non-ASCII text stays raw.
TEST(SettingsTextForm, ShowsEveryFieldDebugStyle) {
  EXPECT_EQ(settings_text_form(default_launcher_settings()),
            "LauncherSettings { game_path: \"\", auto_update: false, language: \"\", last_check: 0, username: None, "
            "architecture: \"\", win10_mouse_fix: true, dev_mode: false, background_preference: \"\", server_ip: "
            "Some(\"" +
                default_server_ip() + "\"), server_port: Some(2106) }");
  LauncherSettings s = empty_launcher_settings();
  s.game_path = "C:\\Games \"q\"\n\r\t";
  s.username = "\xC3\xA4";
  s.last_check = 1734000000000;
  EXPECT_EQ(settings_text_form(s),
            "LauncherSettings { game_path: \"C:\\\\Games \\\"q\\\"\\n\\r\\t\", auto_update: false, language: \"\", "
            "last_check: 1734000000000, username: Some(\"\xC3\xA4\"), architecture: \"\", win10_mouse_fix: false, "
            "dev_mode: false, background_preference: \"\", server_ip: None, server_port: None }");
}

// One text for the reader. The error is looked for inside the message, so a case can leave out the
// line and column that follow it.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: readable
};

// The eight keys that a file must have; username, server_ip and server_port are left out. The
// extra text lands just before the closing brace, so it has to bring its own leading comma, as in
// ",\"server_port\":65535".
std::string required_keys(std::string_view extra = "") {
  return std::string("{\"game_path\":\"g\",\"auto_update\":false,\"language\":\"en\",\"last_check\":5,") +
         "\"architecture\":\"x64\",\"win10_mouse_fix\":true,\"dev_mode\":false,\"background_preference\":\"b\"" +
         std::string(extra) + "}";
}

TEST(SettingsReader, AcceptsAndRefusesByTheFileRules) {
  // The numbers sit on the edges: port 65535 fits in a u16 and 65536 does not. A value is judged
  // as it is read, so {"last_check":-1} reports the number and not the missing fields. "duplicate
  // key" works because required_keys() already holds a language. An array that is too short is
  // reported by its length, one that is too long as trailing characters.
  const ReadCase cases[] = {
      {"required keys only", required_keys(), nullptr},
      {"keys in another order",
       "{\"dev_mode\":false,\"background_preference\":\"\",\"architecture\":\"\",\"win10_mouse_fix\":true,"
       "\"last_check\":0,\"language\":\"\",\"auto_update\":false,\"game_path\":\"\"}",
       nullptr},
      {"unknown keys skipped", required_keys(",\"theme\":{\"x\":[1,2]},\"extra\":null"), nullptr},
      {"port 65535", required_keys(",\"server_port\":65535"), nullptr},
      {"last_check max",
       "{\"game_path\":\"\",\"auto_update\":false,\"language\":\"\","
       "\"last_check\":18446744073709551615,\"architecture\":\"\",\"win10_mouse_fix\":true,"
       "\"dev_mode\":false,\"background_preference\":\"\"}",
       nullptr},
      {"eleven-element array", "[\"g\",true,\"en\",1,null,\"x64\",true,false,\"b\",null,null]", nullptr},
      {"port 65536", required_keys(",\"server_port\":65536"), "invalid value: integer `65536`, expected u16"},
      {"port -1", required_keys(",\"server_port\":-1"), "invalid value: integer `-1`, expected u16"},
      {"port 2106.5", required_keys(",\"server_port\":2106.5"), "invalid type: floating point `2106.5`, expected u16"},
      {"negative last_check", "{\"last_check\":-1}", "invalid value: integer `-1`, expected u64"},
      {"fractional last_check", "{\"last_check\":1.5}", "invalid type: floating point `1.5`, expected u64"},
      {"missing dev_mode",
       "{\"game_path\":\"\",\"auto_update\":false,\"language\":\"\",\"last_check\":0,\"architecture\":\"\","
       "\"win10_mouse_fix\":true,\"background_preference\":\"\"}",
       "missing field `dev_mode`"},
      {"duplicate key", required_keys(",\"language\":\"fr\""), "duplicate field `language`"},
      {"wrong type", required_keys(",\"username\":7"), "invalid type: integer `7`, expected a string"},
      {"ten elements", "[\"g\",true,\"en\",1,null,\"x64\",true,false,\"b\",null]",
       "invalid length 10, expected struct LauncherSettings with 11 elements"},
      {"twelve elements", "[\"g\",true,\"en\",1,null,\"x64\",true,false,\"b\",null,null,0]", "trailing characters"},
      {"a number", "42", "invalid type: integer `42`, expected struct LauncherSettings"},
      {"null", "null", "invalid type: null, expected struct LauncherSettings"},
      {"empty text", "", "EOF while parsing a value"},
      {"byte-order mark", "\xEF\xBB\xBF" + required_keys(), "expected value"},
      {"comment", "// settings\n" + required_keys(), ""},
      {"trailing comma", required_keys(",\"server_port\":1,"), ""},
      {"text after the brace", required_keys() + " x", "trailing characters"},
  };
  for (const ReadCase& c : cases) {
    auto r = parse_launcher_settings(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      // Fatal, since a text that was wrongly accepted has no error to search; this ends the loop
      // and the cases after it do not run.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

// Spaces, tabs and line ends may follow the record, whereas the " x" in the table above is
// refused.
TEST(SettingsReader, BlanksAfterTheBraceAreAccepted) {
  auto r = parse_launcher_settings(required_keys() + " \n\t\r\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->game_path, "g");
  EXPECT_FALSE(r->server_ip.has_value());
}

TEST(SettingsReader, ArrayFormReadsFieldsInOrder) {
  auto r = parse_launcher_settings("[\"g\",true,\"en\",7,\"me\",\"x86\",false,true,\"bg\",\"1.2.3.4\",80]");
  ASSERT_TRUE(r.ok()) << r.error();
  // Filled by position, like the array, so adding or moving a field in the record means changing
  // both. The two neighbouring flags differ, which exposes a swap.
  LauncherSettings e{"g", true, "en", 7, "me", "x86", false, true, "bg", "1.2.3.4", 80};
  EXPECT_EQ(*r, e);
}

TEST(SettingsReader, ErrorsCarryThePlace) {
  auto r = parse_launcher_settings("{\n  \"server_port\": 65536\n}");
  ASSERT_FALSE(r.ok());
  // The column is that of the number's last digit: two blanks, the 13 characters of the quoted
  // key, a colon and a blank make 17, and 65536 takes 18 to 22.
  EXPECT_EQ(r.error(), "invalid value: integer `65536`, expected u16 at line 2 column 22");
}

// The command table reads the `settings` argument of its rows this way.
TEST(SettingsArgument, ReadsTheSettingsKey) {
  json args = {{"settings", json(full_record())}};
  // A key the record does not know is skipped inside an argument just as it is in a file.
  args["settings"]["unknown"] = true;
  auto r = read_command_argument<LauncherSettings>("save_settings", "settings", args);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, full_record());

  // A key that is not there and a key holding null are two different errors: the first names the
  // missing key, the second comes from the record's reader.
  auto missing = read_command_argument<LauncherSettings>("save_settings", "settings", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");

  auto null =
      read_command_argument<LauncherSettings>("launch_game_with_settings", "settings", json{{"settings", nullptr}});
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error(),
            "invalid args `settings` for command `launch_game_with_settings`: invalid type: null, expected struct "
            "LauncherSettings");

  // The array form is accepted here too, because the argument follows the same reading rules as
  // the file.
  auto array = read_command_argument<LauncherSettings>(
      "save_settings", "settings",
      json::parse(R"({"settings":["g",true,"en",1,null,"x64",true,false,"b",null,null]})"));
  EXPECT_TRUE(array.ok()) << array.error();
}

}  // namespace
}  // namespace hml
