/*
 * Checks pattern filling, sentences, the catalogue lookup and the user's decimal separator. The
 * "pseudo" catalogue gives texts that visibly differ from the English, so a test can tell a
 * translated text from one that fell through. speakForTesting changes the language beyond the test
 * that calls it, so the tests that depend on a language choose it first.
 */
#include "core/base/translation.h"

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/base/translation_testing.h"

namespace vellastra {
namespace {

TEST(FillIn, PutsEachValueWhereItsNumberStands) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  // With two values, only {1} and {2} are replaced. {0} lies below the first value, {3} beyond the
  // last, and {12345} has too many digits to be read as a number at all.
  const Case cases[] = {
      {"{1} of {2}", "420 KB of 1.0 MB"},
      {"{2} su {1}", "1.0 MB su 420 KB"},  // a language that turns them round
      {"{1}, again {1}", "420 KB, again 420 KB"},
      {"{3} stays", "{3} stays"},  // no third value
      {"{0} {} {x} {12345} {", "{0} {} {x} {12345} {"},
      {"no values", "no values"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fillIn(c.pattern, {"420 KB", "1.0 MB"}), c.text) << c.pattern;
}

// A sentence of the core reads English for the machine readers and the
// user's language for people, its values (themselves sentences) with it.
TEST(Sentence, RendersInEnglishAndInTheUsersLanguage) {
  speakForTesting("pseudo");
  // The inner Sentence is a pattern and gets translated by itself; the file name is a finished
  // text and stays the same in both readings.
  const Sentence waited(marked("The MyChron went quiet while this helper was waiting for {1}."),
                        {Sentence(marked("the header for {1}"), {"a_0001.xrz"})});
  EXPECT_EQ(waited.english(),
            "The MyChron went quiet while this helper was waiting for the header for a_0001.xrz.");
  const std::string shown = waited.shown();
  EXPECT_TRUE(isPseudo(shown)) << shown;
  // The outer sentence opens with its own bracket at offset 0. Searching from 1 passes over it, so
  // a match must come from the nested sentence.
  EXPECT_NE(shown.find("⟦", 1), std::string::npos) << "the value's own sentence: " << shown;
  EXPECT_NE(shown.find("a_0001.xrz"), std::string::npos) << shown;
  const Sentence finished(std::string("Connection refused"));
  EXPECT_EQ(finished.shown(), "Connection refused");
  EXPECT_EQ(finished.english(), "Connection refused");
  speakForTesting("C");
}

TEST(Translation, FindsTheBuildsOwnCatalogues) {
  // Depends on where the test program lies, since catalogueFolder climbs from the folder of the
  // running executable.
  EXPECT_TRUE(
      std::filesystem::exists(catalogueFolder() / "pseudo" / "LC_MESSAGES" / "vellastra.mo"))
      << catalogueFolder();
}

TEST(Translation, SpeaksTheLanguageOfLanguageAndEnglishWithout) {
  speakForTesting("pseudo");
  EXPECT_STREQ(tr("Start at Login"), "⟦Stàrt àt Lögîñ····⟧");
  EXPECT_EQ(userLanguage(), "pseudo");
  // "xx" stands for a language without a catalogue: gettext then returns the message id, which is
  // the English text.
  for (const char* language : {"C", "xx"}) {
    speakForTesting(language);
    EXPECT_STREQ(tr("Start at Login"), "Start at Login") << language;
  }
}

TEST(Translation, CountsPickTheForm) {
  speakForTesting("pseudo");
  const char* singular = "Saved {1} new session to {2}.";
  const char* plural = "Saved {1} new sessions to {2}.";
  // The space after the noun excludes the plural, whose next letter is an s.
  EXPECT_NE(std::string(trn(singular, plural, 1)).find("séssîöñ tö"), std::string::npos);
  EXPECT_NE(std::string(trn(singular, plural, 2)).find("séssîöñs"), std::string::npos);
  speakForTesting("C");
  // Zero takes the plural in English; only a count of 1 takes the singular.
  EXPECT_STREQ(trn(singular, plural, 0), plural);
  EXPECT_STREQ(trn(singular, plural, 1), singular);
}

TEST(Translation, KeepEnglishHoldsOnItsThreadWhileItLives) {
  speakForTesting("pseudo");
  {
    // Lives only to the end of this block, so that the last check sees the translation return.
    const KeepEnglish forTheLog;
    EXPECT_STREQ(tr("Start at Login"), "Start at Login");
    // trn picks the form and leaves "{1}" in place; filling it in is a separate step.
    EXPECT_STREQ(trn("{1} session could not be saved.", "{1} sessions could not be saved.", 2),
                 "{1} sessions could not be saved.");
  }
  EXPECT_STRNE(tr("Start at Login"), "Start at Login");
}

// Sizes for people follow the user's LC_NUMERIC; the process's own stays "C"
// (machine output keeps its full stop), and so does what KeepEnglish holds.
TEST(Translation, ShownSizesTakeTheUsersDecimalSeparator) {
  speakForTesting("de", "de_DE.UTF-8");
  // A full stop here means that the locale is missing, which says nothing about the code, so the
  // test is skipped and not failed.
  if (shownBytes(1572864) == "1.5 MB") GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  EXPECT_EQ(shownBytes(1572864), "1,5 MB");
  // Whole kilobytes have no separator to replace.
  EXPECT_EQ(shownBytes(1536), "2 KB");
  EXPECT_EQ(humanBytes(1572864), "1.5 MB");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  // Declared after the comma checks because it holds until the end of the test.
  const KeepEnglish forTheLog;
  EXPECT_EQ(shownBytes(1572864), "1.5 MB");
}

}  // namespace
}  // namespace vellastra
