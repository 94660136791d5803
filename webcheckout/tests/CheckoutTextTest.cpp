// The checkout's text rules as tables: blank, number of a text, amount text forms, HTML
// escaping, the JSON value search and the template replacements.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CheckoutText.h"
#include "JsonValueSearch.h"

using namespace webcheckout;

// Checks the text functions one by one, mostly by running tables of inputs and expected results
// through them. Table rows with a reason hand it to SCOPED_TRACE, so a failure names its row, and
// EXPECT_EQ lets the remaining rows run. The amount tests parse with NumberOfText before they
// format, so a mismatch there can come from either half. The tests share no state and can run in
// any order.
TEST(CheckoutText, Blank) {
  struct Case {
    // Optional, because an absent value and an empty one are separate cases. The NUL row passes
    // its length explicitly: built from the plain literal, the string would end at the NUL and
    // become the empty text, which is blank.
    std::optional<std::string> value;
    bool blank;
    const char* why;
  } cases[] = {
      {std::nullopt, true, "absent"},
      {"", true, "empty"},
      {" \t\r\n", true, "the four blank characters"},
      {" x ", false, "a letter between blanks"},
      {"0", false, "a digit"},
      {"\v", false, "vertical tab is not one of the four"},
      {std::string("\0", 1), false, "NUL is not blank"},
      {"\xc2\xa0", false, "no-break space is not blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsBlank(c.value), c.blank);
  }
}

TEST(CheckoutText, NumberOfTextAndAmountTextForms) {
  struct Case {
    const char* text;
    const char* amount;  // the amount text form
    // True only above zero: "0.00" and "-3" are both false, and so is text that holds no number,
    // which reads as 0.
    bool positive;
    const char* why;
  } cases[] = {
      {"12", "12", true, "whole number"},
      {"12.50", "12.50", true, "keeps its two decimals"},
      {" \t\r\n12.50", "12.50", true, "leading blanks skipped"},
      {"12.5", "12.5", true, "one decimal"},
      {"12abc", "12", true, "stops at the first letter"},
      {"1,5", "1", true, "a comma ends the number"},
      {"abc", "0", false, "no number"},
      {"", "0", false, "empty"},
      {"-3", "-3", false, "negative"},
      {"+7", "7", true, "plus sign"},
      {"0", "0", false, "zero"},
      {"0.00", "0.00", false, "zero with decimals"},
      {"-0", "0", false, "minus zero is zero"},
      {"-5", "-5", false, "negative whole"},
      {"0012", "12", true, "leading zeros dropped"},
      {".5", "0.5", true, "no integer digits"},
      {"12.", "12", true, "point without decimals"},
      {"1.2.3", "1.2", true, "a second point ends the number"},
      {".", "0", false, "a point alone"},
      {"-", "0", false, "a sign alone"},
      {"- 3", "0", false, "a blank after the sign"},
      {"12 50", "12", true, "a blank ends the number"},
      {"99999999999999999999.99", "99999999999999999999.99", true, "beyond any machine integer"},
  };
  for (const auto& c : cases) {
    // The quotes around the text make leading blanks and the empty text visible in a failure
    // message.
    SCOPED_TRACE(std::string(c.why) + ": \"" + c.text + "\"");
    // The longest readable start of the text counts: "1.2.3" gives 1.2, "12abc" gives 12, and "-
    // 3" gives 0 because the sign has no digit right after it.
    const DecimalNumber number = NumberOfText(c.text);
    EXPECT_EQ(AmountText(number), c.amount);
    EXPECT_EQ(number.IsPositive(), c.positive);
  }
}

// Ten is a minimum width: "12" gets eight blanks and "12.5" six, while the 14 characters of
// "12345678901.25" come out whole.
TEST(CheckoutText, PaddedAmountIsRightAlignedInTenCharacters) {
  EXPECT_EQ(PaddedAmountText(NumberOfText("12")), "        12");
  EXPECT_EQ(PaddedAmountText(NumberOfText("12.5")), "      12.5");
  EXPECT_EQ(PaddedAmountText(NumberOfText("12345678901.25")), "12345678901.25");  // not cut
}

// The "<script>" row also guards the order of the work: replacing "&" after "<" would turn "&lt;"
// into "&amp;lt;".
TEST(CheckoutText, HtmlEscapeWritesTheFourCharactersAsReferences) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's\nfine", "it's\nfine"},  // apostrophe and line feed stay
      {"&amp;", "&amp;amp;"},         // escaped once more, never taken as a reference
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlEscape(c.text), c.escaped);
  }
}

// The search works on text and does not parse JSON. It finds the quoted key, then the next colon,
// then takes what lies between the next two quotes. In {"id": 42, "x":"y"} the first quote after
// the colon opens "x", so the result is x.
TEST(CheckoutText, JsonValueSearch) {
  struct Case {
    const char* json;
    const char* key;
    // nullopt means nothing was found, which differs from a value found empty, as in {"id":""}.
    std::optional<std::string> value;
    const char* why;
  } cases[] = {
      {R"({"id":"abc"})", "id", "abc", "plain"},
      {R"({"id":"abc"})", R"("id")", "abc", "key given quoted"},
      {R"({"id": 42, "x":"y"})", "id", "x", "a number value yields the next quoted text"},
      {R"({"a":"b"})", "id", std::nullopt, "key missing"},
      {R"({"id":""})", "id", "", "empty value"},
      {R"({"ndc":"n","id" : "A1"})", "id", "A1", "blanks around the colon"},
      {"{\"id\"\n:\n\"A1\"}", "id", "A1", "line breaks between"},
      {R"({"id":"a\"b"})", "id", "a\\", "an escaped quote cuts the value"},
      {R"({"id"})", "id", std::nullopt, "no colon after the key"},
      {R"({"id":)", "id", std::nullopt, "no quote after the colon"},
      {R"({"id":"abc)", "id", std::nullopt, "no closing quote"},
      {R"({"idx":"1","id":"2"})", "id", "2", "the quotes keep idx apart from id"},
      {R"({"a":"id","id":"2"})", "id", "2", "\"id\" as a value is found first: its colon is later"},
      {R"("id)", "id\"", std::nullopt, "a key with a quote is searched as given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.json);
    EXPECT_EQ(GETJSONVALUE(c.json, c.key), c.value);
  }
}

// Commas inside quoted values get a line feed too, so the result is for display: the value "1,2"
// is changed by it.
TEST(CheckoutText, LineFeedAfterEveryComma) {
  EXPECT_EQ(LineFeedAfterCommas(R"({"a":"1,2","b":3})"), "{\"a\":\"1,\n2\",\n\"b\":3}");
  EXPECT_EQ(LineFeedAfterCommas("no commas"), "no commas");
  EXPECT_EQ(LineFeedAfterCommas(",,"), ",\n,\n");
}

TEST(CheckoutText, Replacements) {
  EXPECT_EQ(ReplaceAll("%p% and %p%", "%p%", "x"), "x and x");
  // A search that started over after each replacement would never end here, since each one puts
  // two new marks in.
  EXPECT_EQ(ReplaceAll("%p%", "%p%", "%p%%p%"), "%p%%p%");  // inserted text is not searched
  EXPECT_EQ(ReplaceFirst("%p% and %p%", "%p%", "x"), "x and %p%");
  EXPECT_EQ(ReplaceFirst("none", "%p%", "x"), "none");
}
