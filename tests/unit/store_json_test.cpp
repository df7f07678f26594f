// The written form of the day map and the reading rules of days.json.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "scratch_dir.h"
#include "diary/store.h"

namespace ostrel {
namespace {

// Positive infinity, used to build ratings that the writer must turn into null and to check that
// the reader keeps infinities as they are.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Builds the exact written form of a one-day map under key "d" where only the rating text varies
// and every other member has its default value; for example "7.5" gives
// {"d":{"rating":7.5,"clicks":0,"secs":0,"apps":{},"shot":false}}.
std::string record_with_rating(std::string_view rating) {
  return std::string(R"({"d":{"rating":)") + std::string(rating) +
         R"(,"clicks":0,"secs":0,"apps":{},"shot":false}})";
}

// Fills Day by aggregate order (rating, clicks, secs, apps, shot), so callers give only the
// leading members they care about and the rest take zero, empty or false.
Day make_day(std::optional<float> rating, std::uint64_t clicks = 0, std::uint64_t secs = 0,
             std::map<std::string, std::uint64_t> apps = {}, bool shot = false) {
  return Day{rating, clicks, secs, std::move(apps), shot};
}

// Pairs with record_with_rating: one day keyed "d" whose written form differs from it only in the
// rating.
DayMap one_day(std::optional<float> rating) {
  return DayMap{{"d", make_day(rating)}};
}

// The empty map writes as "{}", and a default Day writes all five members with a null rating. The
// two days below are given newest first but are written oldest first, and the app names come out
// by byte order, "Code" before "zsh". The largest 64-bit count is written as full digits, not as a
// float.
TEST(DaysToJson, WritesTheMapInKeyOrderWithEveryMember) {
  EXPECT_EQ(days_to_json({}), "{}");
  EXPECT_EQ(days_to_json({{"2025-03-05", Day{}}}),
            R"({"2025-03-05":{"rating":null,"clicks":0,"secs":0,"apps":{},"shot":false}})");
  const DayMap days = {
      {"2025-03-06", make_day(8.0f, 12, 3600, {{"zsh", 5}, {"Code", 7}}, true)},
      {"2025-03-05", make_day(std::nullopt, std::numeric_limits<std::uint64_t>::max())},
  };
  EXPECT_EQ(
      days_to_json(days),
      R"({"2025-03-05":{"rating":null,"clicks":18446744073709551615,"secs":0,"apps":{},"shot":false},)"
      R"("2025-03-06":{"rating":8.0,"clicks":12,"secs":3600,"apps":{"Code":7,"zsh":5},"shot":true}})");
}

// Table of rating to exact text. An absent, infinite or NaN rating is written as null. A finite
// rating is written with the shortest digits that read back as the same float, and an integral
// value gets ".0". The cases show the cut-over to exponent form: 1e-6 is still written as plain
// digits while 1e-7 is not, 1e12 is plain while 1e13 is not, and a positive exponent carries an
// explicit "+".
TEST(DaysToJson, WritesRatingsAsShortestDigitsInTheirLayout) {
  const struct {
    std::optional<float> rating;
    std::string_view text;
  } cases[] = {
      {std::nullopt, "null"},
      {kInfinity, "null"},
      {-kInfinity, "null"},
      {std::nanf(""), "null"},
      {1.0f, "1.0"},
      {7.3f, "7.3"},
      {9.5f, "9.5"},
      {10.0f, "10.0"},
      {0.25f, "0.25"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},
      {0.001f, "0.001"},
      {1e-6f, "0.000001"},
      {1.25e-6f, "0.00000125"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {123456.7f, "123456.7"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {-1.25e20f, "-1.25e+20"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  // Streaming c.text names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(days_to_json(one_day(c.rating)), record_with_rating(c.text)) << c.text;
  }
}

TEST(DaysToJson, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string name;
    std::string_view written;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
      {"esc\x1b", R"("esc\u001b")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"unit\x1f", R"("unit\u001f")"},
      {"del\x7f/", "\"del\x7f/\""},
      {"Café Zoë 日記", "\"Café Zoë 日記\""},
  };
  for (const auto& c : cases) {
    // Each name serves as both the day key and an app name, so both escape paths, the map key and
    // the apps key, are checked in one pass.
    const std::string text = days_to_json({{c.name, make_day(std::nullopt, 0, 0, {{c.name, 1}})}});
    const std::string expected = "{" + std::string(c.written) +
                                 R"(:{"rating":null,"clicks":0,"secs":0,"apps":{)" +
                                 std::string(c.written) + R"(:1},"shot":false}})";
    EXPECT_EQ(text, expected);
    // Reading the text back shows that the reader accepts whatever the writer escapes and restores
    // the key byte for byte, including an embedded NUL.
    const auto back = days_from_json(text);
    ASSERT_TRUE(back) << text;
    // The map holds a single key, so begin() is that key.
    EXPECT_EQ(back->begin()->first, c.name);
  }
}

// Each accepted text is compared through its written form; the writer is
// checked on its own above.
TEST(DaysFromJson, AppliesTheReadingRules) {
  // The written form of a default Day. Cases append it after {"d": to expect a record whose
  // members were missing, skipped or all zero.
  const std::string empty_day = R"({"rating":null,"clicks":0,"secs":0,"apps":{},"shot":false})";
  const struct {
    std::string input;
    // An empty expected text marks a refusal. No accepted input can write as empty, since even
    // "{}" writes as "{}".
    std::string written;  // empty when the text must be refused
  } cases[] = {
      // one object and nothing else
      {"{}", "{}"},
      {" \t\r\n{ }\n", "{}"},
      {"", ""},
      {"  \n", ""},
      {"[]", ""},
      {"null", ""},
      {"7", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{} x", ""},
      {"{}{}", ""},
      {"{", ""},
      {"/* note */{}", ""},
      {R"({"d":[null,0,0,{},false],})", ""},
      {R"({"d":[null,0,0,{},false,]})", ""},
      // records as objects or arrays of five, member order free
      {R"({"d":{"shot":true,"apps":{"b":2,"a":1},"secs":20,"clicks":10,"rating":7}})",
       R"({"d":{"rating":7.0,"clicks":10,"secs":20,"apps":{"a":1,"b":2},"shot":true}})"},
      {R"({"d":[7.0,10,20,{},false]})",
       R"({"d":{"rating":7.0,"clicks":10,"secs":20,"apps":{},"shot":false}})"},
      {R"({ "d" : [ null , 0 , 0 , { } , false ] })", R"({"d":)" + empty_day + "}"},
      {R"({"d":[null,0,0,{},false,1]})", ""},
      {R"({"d":[null,0,0,{}]})", ""},
      {R"({"d":[]})", ""},
      {R"({"d":[null,0,0,[],false]})", ""},
      {R"({"d":null})", ""},
      {R"({"d":"x"})", ""},
      {R"({"d":7})", ""},
      // later day keys win
      {R"({"d":[1,1,1,{},false],"c":[2,2,2,{},false],"d":[3,3,3,{},true]})",
       R"({"c":{"rating":2.0,"clicks":2,"secs":2,"apps":{},"shot":false},)"
       R"("d":{"rating":3.0,"clicks":3,"secs":3,"apps":{},"shot":true}})"},
      // members: missing, repeated, unknown
      {R"({"d":{"clicks":0,"secs":0,"apps":{},"shot":false}})", R"({"d":)" + empty_day + "}"},
      {R"({"d":{"rating":null,"secs":0,"apps":{},"shot":false}})", ""},
      {R"({"d":{"rating":null,"clicks":0,"apps":{},"shot":false}})", ""},
      {R"({"d":{"rating":null,"clicks":0,"secs":0,"shot":false}})", ""},
      {R"({"d":{"rating":null,"clicks":0,"secs":0,"apps":{}}})", ""},
      {R"({"d":{"rating":1,"rating":2,"clicks":0,"secs":0,"apps":{},"shot":false}})", ""},
      {R"({"d":{"rating":1,"clicks":0,"secs":0,"apps":{},"shot":false,"shot":false}})", ""},
      {R"({"d":{"note":"x","note":"y","clicks":0,"secs":0,"apps":{},"shot":false}})", ""},
      {R"({"d":{"Rating":"x","note":{"a":[1,{"b":null,"c":[[]]}],"e":-0},"x":[],"y":1e999999,)"
       R"("clicks":0,"secs":0,"apps":{},"shot":false,"z":{}}})",
       R"({"d":)" + empty_day + "}"},
      {R"({"d":{"Rating":"x","note":{"a":[1,{"b":null,"c":[[]]}],"e":-0},"x":[],"y":-1.5e3,)"
       R"("clicks":0,"secs":0,"apps":{},"shot":false,"z":{},"q":true}})",
       R"({"d":)" + empty_day + "}"},
      {R"({"d":{"x":)" + std::string(100000, '[') + std::string(100000, ']') +
           R"(,"clicks":0,"secs":0,"apps":{},"shot":false}})",
       R"({"d":)" + empty_day + "}"},
      // rating
      {R"({"d":[8,0,0,{},false]})", record_with_rating("8.0")},
      {R"({"d":[-3,0,0,{},false]})", record_with_rating("-3.0")},
      {R"({"d":[7.3,0,0,{},false]})", record_with_rating("7.3")},
      {R"({"d":[0.1,0,0,{},false]})", record_with_rating("0.1")},
      {R"({"d":[-0.0,0,0,{},false]})", record_with_rating("-0.0")},
      {R"({"d":[-0,0,0,{},false]})", record_with_rating("0.0")},
      {R"({"d":[75E-1,0,0,{},false]})", record_with_rating("7.5")},
      {R"({"d":[1e39,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[-1e39,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[3.4028235e38,0,0,{},false]})", record_with_rating("3.4028235e+38")},
      {R"({"d":[18446744073709551616,0,0,{},false]})", record_with_rating("1.8446744e+19")},
      {R"({"d":[-18446744073709551616,0,0,{},false]})", record_with_rating("-1.8446744e+19")},
      // 2^128 - 2^103 lies halfway between the largest float and 2^128
      {R"({"d":[340282356779733661637539395458142568447,0,0,{},false]})",
       record_with_rating("3.4028235e+38")},
      {R"({"d":[340282356779733661637539395458142568448,0,0,{},false]})",
       record_with_rating("null")},
      {R"({"d":[3.40282356779733661637539395458142568448e38,0,0,{},false]})",
       record_with_rating("null")},
      // beyond a double: read by the text, whatever the JSON library makes of it
      {R"({"d":[1e400,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[-1e400,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[123123e100000,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[0.0000000001e400,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[100000e-400,0,0,{},false]})", record_with_rating("0.0")},
      {R"({"d":[)" + std::string(400, '9') + R"(,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[-)" + std::string(400, '9') + R"(,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":[1e-400,0,0,{},false]})", record_with_rating("0.0")},
      {R"({"d":[-1e-400,0,0,{},false]})", record_with_rating("-0.0")},
      {R"({"d":[1000e-100002,0,0,{},false]})", record_with_rating("0.0")},
      {R"({"d":[1e99999999999999999999999,0,0,{},false]})", record_with_rating("null")},
      {R"({"d":["7",0,0,{},false]})", ""},
      {R"({"d":[true,0,0,{},false]})", ""},
      {R"({"d":[[],0,0,{},false]})", ""},
      // counters
      {R"({"d":[null,18446744073709551615,0,{"a":18446744073709551615},false]})",
       R"({"d":{"rating":null,"clicks":18446744073709551615,"secs":0,)"
       R"("apps":{"a":18446744073709551615},"shot":false}})"},
      {R"({"d":[null,18446744073709551616,0,{},false]})", ""},
      {R"({"d":[null,)" + std::string(400, '9') + R"(,0,{},false]})", ""},
      {R"({"d":[null,0,1e400,{},false]})", ""},
      {R"({"d":[null,0,0,{"a":1e400},false]})", ""},
      {R"({"d":[null,0,-1,{},false]})", ""},
      {R"({"d":[null,-0,0,{},false]})", ""},
      {R"({"d":[null,12.0,0,{},false]})", ""},
      {R"({"d":[null,1e2,0,{},false]})", ""},
      {R"({"d":[null,1E2,0,{},false]})", ""},
      {R"({"d":[null,012,0,{},false]})", ""},
      {R"({"d":[null,null,0,{},false]})", ""},
      {R"({"d":[null,"1",0,{},false]})", ""},
      // apps
      {R"({"d":[null,0,0,{"a":1,"b":2,"a":3},false]})",
       R"({"d":{"rating":null,"clicks":0,"secs":0,"apps":{"a":3,"b":2},"shot":false}})"},
      {R"({"d":[null,0,0,{"a":-1},false]})", ""},
      {R"({"d":[null,0,0,{"a":1.5},false]})", ""},
      {R"({"d":[null,0,0,{"a":null},false]})", ""},
      {R"({"d":[null,0,0,{"a":{}},false]})", ""},
      {R"({"d":[null,0,0,null,false]})", ""},
      // shot
      {R"({"d":[null,0,0,{},true]})",
       R"({"d":{"rating":null,"clicks":0,"secs":0,"apps":{},"shot":true}})"},
      {R"({"d":[null,0,0,{},1]})", ""},
      {R"({"d":[null,0,0,{},null]})", ""},
      {R"({"d":[null,0,0,{},"true"]})", ""},
      // UTF-8, escapes and its faults anywhere in the text
      {R"({"\u0032\u00e9\ud83d\ude00":[null,0,0,{"a\/b":1},false]})",
       "{\"2\xC3\xA9\xF0\x9F\x98\x80\":{\"rating\":null,\"clicks\":0,\"secs\":0,"
       "\"apps\":{\"a/b\":1},\"shot\":false}}"},
      {"{\"\xC3\":[null,0,0,{},false]}", ""},
      {"{\"d\":[null,0,0,{\"\xC0\xAF\":1},false]}", ""},
      {"{\"d\":{\"note\":\"\xED\xA0\x80\",\"clicks\":0,\"secs\":0,\"apps\":{},\"shot\":false}}",
       ""},
      {"{\"d\":{\"note\":\"\xF4\x90\x80\x80\",\"clicks\":0,\"secs\":0,\"apps\":{},\"shot\":false}}",
       ""},
      {R"({"\ud800":[null,0,0,{},false]})", ""},
      {"{\"a\tb\":[null,0,0,{},false]}", ""},
      {"{\xFF}", ""},
  };
  // Accepted inputs are checked through days_to_json. This normalises member order, array or
  // object form, ".0" on integral ratings and which duplicate key won, so one expected string
  // covers all of them.
  for (const auto& c : cases) {
    const auto days = days_from_json(c.input);
    // A refused text must make days_from_json return an empty result as a whole. No partial map
    // may come back.
    if (c.written.empty()) {
      EXPECT_FALSE(days) << c.input;
    } else {
      ASSERT_TRUE(days) << c.input;
      EXPECT_EQ(days_to_json(*days), c.written) << c.input;
    }
  }
}

// Ratings beyond float range, such as 1e39, are kept as signed infinities in memory. Only the
// writer turns them into null, which is why those cases above wrote "null" and not because the
// reader dropped them.
TEST(DaysFromJson, KeepsInfiniteRatingsUntilTheyAreWrittenAsNull) {
  const auto days = days_from_json(R"({"d":[1e39,0,0,{},false],"e":[-1e39,0,0,{},false]})");
  ASSERT_TRUE(days);
  // An optional<float> compared with a float is equal only when it holds that value, so an absent
  // rating fails here.
  EXPECT_EQ(days->at("d").rating, kInfinity);
  EXPECT_EQ(days->at("e").rating, -kInfinity);
}

// The process locale as GTK sets it from LANG=de_DE.UTF-8, whose decimal
// point is a comma; the locale is generated into a private folder, so the
// machine needs none installed. Undone when it goes.
class DecimalCommaLocale {
 public:
  // Compiles the locale into the scratch folder with localedef, discarding its output. It then
  // points glibc's LOCPATH at that folder so that setlocale finds the locale there and not in the
  // system store.
  DecimalCommaLocale() {
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (folder_.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // std::system returns 0 only when the command ran and exited successfully. Any other result
    // leaves generated_ false, and active() then reports false.
    generated_ = std::system(command.c_str()) == 0;
    ::setenv("LOCPATH", folder_.path().c_str(), 1);
    // LC_ALL covers LC_NUMERIC, which is what decides the decimal point used by the C library's
    // number formatting and parsing.
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  // Resets to the "C" locale before dropping LOCPATH, so later tests in the same process format
  // numbers with a dot again.
  ~DecimalCommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  // Whether the process now writes numbers with a decimal comma.
  bool active() const {
    // Checks the effect and not just the two calls: the test only means something if localeconv()
    // really reports a comma.
    return generated_ && active_ && std::string(std::localeconv()->decimal_point) == ",";
  }

 private:
  // Declared first, so it exists before the constructor body uses its path. Members are destroyed
  // after the destructor body, so the folder outlives the locale that was loaded from it.
  testing::ScratchDir folder_;
  bool generated_ = false;
  bool active_ = false;
};

// One test, since making the locale takes seconds.
TEST(DaysJsonUnderALocale, ReadsAndWritesDecimalRatingsUnchanged) {
  // Five days in exactly the writer's form, with ratings that have a fraction or an exponent. A
  // number conversion that followed the locale would misread these or write them with a comma.
  const std::string text =
      R"({"2025-03-04":{"rating":3.2,"clicks":5,"secs":60,"apps":{"zsh":60},"shot":true},)"
      R"("2025-03-05":{"rating":7.3,"clicks":0,"secs":0,"apps":{},"shot":false},)"
      R"("2025-03-06":{"rating":1.5e-7,"clicks":0,"secs":0,"apps":{},"shot":false},)"
      R"("2025-03-07":{"rating":1e+13,"clicks":0,"secs":0,"apps":{},"shot":false},)"
      R"("2025-03-08":{"rating":9.5,"clicks":0,"secs":0,"apps":{},"shot":false}})";
  // Read under the default locale first, as the reference to compare against.
  const auto in_c = days_from_json(text);
  ASSERT_TRUE(in_c);

  // Lives to the end of the test, so the store's load and save below also run under the comma
  // locale.
  const DecimalCommaLocale locale;
  ASSERT_TRUE(locale.active()) << "could not generate and enter de_DE.UTF-8";
  const auto read = days_from_json(text);
  ASSERT_TRUE(read);
  // The whole map must match, not only the ratings.
  EXPECT_EQ(*read, *in_c);
  EXPECT_EQ(read->at("2025-03-04").rating, 3.2f);
  // Writing back must reproduce the text byte for byte, so no comma may appear in any rating.
  EXPECT_EQ(days_to_json(*read), text);
  // An upper-case exponent must also be parsed without the locale: 75E-1 reads as 7.5.
  EXPECT_EQ(days_to_json(*days_from_json(R"({"d":[75E-1,0,0,{},false]})")),
            record_with_rating("7.5"));

  // The store's load and save of the same file leave it byte for byte.
  const testing::ScratchDir data;
  data.write("days.json", text);
  // mark_dirty forces save() to rewrite the file even though nothing changed, so the comparison
  // below really tests a write.
  Store store = Store::load(data.path());
  store.mark_dirty();
  ASSERT_TRUE(store.save());
  EXPECT_EQ(testing::read_text(data.path() / "days.json"), text);
}

// Days whose clicks were not all counted carry a sixth member, written only
// then, so every other day keeps its five-member form and a reader that
// knows five members still reads the file.
TEST(DaysJson, RecordsUncountedClicksAsAnOptionalSixthMember) {
  // The same day with and without the sixth member. The counted form is exactly the five-member
  // form.
  const std::string counted = R"({"d":{"rating":null,"clicks":0,"secs":5,"apps":{},"shot":false}})";
  const std::string uncounted =
      R"({"d":{"rating":null,"clicks":0,"secs":5,"apps":{},"shot":false,"clicks_counted":false}})";
  const struct {
    std::string_view input;
    std::string written;  // empty when the text must be refused
  } cases[] = {
      {uncounted, uncounted},
      {counted, counted},
      {R"({"d":{"clicks_counted":true,"rating":null,"clicks":0,"secs":5,"apps":{},"shot":false}})",
       counted},
      {R"({"d":{"clicks_counted":false,"shot":false,"apps":{},"secs":5,"clicks":0}})", uncounted},
      // any other value is skipped as an unknown member's would be
      {R"({"d":{"rating":null,"clicks":0,"secs":5,"apps":{},"shot":false,"clicks_counted":0}})",
       counted},
      {R"({"d":{"rating":null,"clicks":0,"secs":5,"apps":{},"shot":false,"clicks_counted":[false]}})",
       counted},
      {R"({"d":{"x":{"clicks_counted":false},"clicks":0,"secs":5,"apps":{},"shot":false}})",
       counted},
      // a record still needs its five members, and names stay unique
      {R"({"d":{"clicks":0,"secs":5,"apps":{},"clicks_counted":false}})", ""},
      {R"({"d":{"clicks":0,"secs":5,"apps":{},"shot":false,"clicks_counted":false,"clicks_counted":false}})",
       ""},
  };
  // Same scheme as the reading-rules table: an empty expected text marks a refusal, and otherwise
  // the written form is compared.
  for (const auto& c : cases) {
    const auto days = days_from_json(c.input);
    if (c.written.empty()) {
      EXPECT_FALSE(days) << c.input;
    } else {
      ASSERT_TRUE(days) << c.input;
      EXPECT_EQ(days_to_json(*days), c.written) << c.input;
    }
  }
  // A default Day writes no clicks_counted member, as the earlier tests show. Only setting it to
  // false makes the writer add it, after shot.
  Day day;
  day.clicks_counted = false;
  EXPECT_EQ(days_to_json({{"d", day}}),
            R"({"d":{"rating":null,"clicks":0,"secs":0,"apps":{},"shot":false,"clicks_counted":false}})");
}

TEST(TodayKey, FollowsTheLocalDate) {
  // Twenty-six hours apart, these two zones never share a date.
  const auto key_in = [](const char* zone) {
    // setenv alone does not make the C library reread TZ. tzset() does, so each key is taken in
    // the zone just set.
    setenv("TZ", zone, 1);
    tzset();
    return today_key();
  };
  // By the POSIX sign convention, Etc/GMT+12 lies twelve hours behind UTC and Etc/GMT-14 lies
  // fourteen hours ahead.
  const std::string west = key_in("Etc/GMT+12");
  const std::string east = key_in("Etc/GMT-14");
  // Restores the process zone for the tests that follow.
  unsetenv("TZ");
  tzset();
  for (const auto& key : {west, east}) {
    ASSERT_EQ(key.size(), 10u) << key;
    EXPECT_EQ(key[4], '-');
    EXPECT_EQ(key[7], '-');
  }
  // Keys have a fixed width with dashes at the same places, so string order is date order.
  EXPECT_LT(west, east);
}

// The zone changes between two calls without the library being told (no
// tzset here), as when the system's zone is switched under a running Ostrel.
TEST(TodayKey, FollowsAZoneChangedBetweenCalls) {
  // tzset() is called only here. The later switches rely on today_key itself picking up the
  // changed TZ.
  setenv("TZ", "Etc/GMT+12", 1);
  tzset();
  const std::string west = today_key();
  setenv("TZ", "Etc/GMT-14", 1);
  const std::string east = today_key();
  setenv("TZ", "Etc/GMT+12", 1);
  const std::string west_again = today_key();
  unsetenv("TZ");
  tzset();
  EXPECT_LT(west, east);
  // Switching back must give the first date again, so the zone is reread on every call and not
  // just once after a change.
  EXPECT_EQ(west_again, west);
}

}  // namespace
}  // namespace ostrel
