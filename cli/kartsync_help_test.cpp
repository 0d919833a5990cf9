/*
 * Asks for the help texts and the command line's error messages in several languages and compares
 * what comes out. No subcommand is carried out: parseKartsyncCommand is only made to throw, and
 * the message of its UsageError is what gets tested. speakForTesting picks the language for the
 * texts asked for after it, so each test sets its own first and does not rely on what an earlier
 * one left.
 */
#include "cli/kartsync_help.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/kartsync_command.h"
#include "core/base/translation_testing.h"
#include "core/sessions/session_saver.h"

namespace vellastra {
namespace {

// The tests that walk the subcommands take them from here, so one left out would go untested.
// Positions matter too: the language test pairs entry i with english[i].
const Subcommand subcommands[] = {Subcommand::serve,    Subcommand::diagnose, Subcommand::list,
                                  Subcommand::download, Subcommand::saveNew,  Subcommand::watch,
                                  Subcommand::wifi,     Subcommand::join,     Subcommand::leave};

// Gives the message parseKartsyncCommand throws for these arguments, which leave out the program's
// name. A command line that is accepted gives "(no error)", which matches no expected text, so the
// test fails with a readable value.
std::string usageError(std::vector<std::string_view> arguments) {
  try {
    parseKartsyncCommand(arguments);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "(no error)";
}

// kartsync's help and its command line's errors, every text of them, go
// through the catalogue: in the pseudo-language each comes out wrapped.
TEST(KartsyncHelpTest, EveryTextIsTranslated) {
  speakForTesting("pseudo");
  EXPECT_TRUE(isPseudo(kartsyncHelp())) << kartsyncHelp();
  for (Subcommand subcommand : subcommands) {
    EXPECT_TRUE(isPseudo(subcommandHelp(subcommand))) << subcommandHelp(subcommand);
  }
  // Each entry is one command line the parser must refuse: no subcommand at all, misspelt words,
  // too few or too many names, options that do not go together, and values missing or out of
  // range.
  const std::vector<std::vector<std::string_view>> wrong = {
      {},
      {"lisst"},
      {"--quiett", "list"},
      {"help", "lisst"},
      {"download"},
      {"list", "extra"},
      {"join", "a", "b"},
      {"list", "--to", "-"},
      {"download", "a", "b", "--to", "-"},
      {"download", "a", "--to", "-", "--json"},
      {"list", "--jsn"},
      {"list", "--json=1"},
      {"download", "a", "--to"},
      {"download", "a", "--to="},
      {"diagnose", "--save", "-"},
      {"serve", "--port", "x"},
      {"watch", "--interval", "0.1"},
      {"--device", "x", "list"},
      {"--keepalive-port", "x", "list"},
      {"--attempts", "0", "list"},
      {"--timeout", "0", "list"},
      {"--device"},
  };
  for (const auto& arguments : wrong) {
    const std::string error = usageError(arguments);
    EXPECT_TRUE(isPseudo(error)) << error;
  }
}

// Each language's help and errors, and its plural forms.
TEST(KartsyncHelpTest, EachLanguageHasItsOwnHelpErrorsAndPlurals) {
  struct Case {
    const char* language;
    const char* usage;
    const char* unknown;
    std::vector<std::string> notSaved;  // 0, 1, 2 and 5 sessions
  };
  // French counts 0 as singular, so its first text is "0 session n'a", where the other four
  // languages use the plural for 0. That is why 0 is tested beside 1, 2 and 5.
  const Case cases[] = {
      {"it",
       "Uso: kartsync",
       "sottocomando sconosciuto 'lisst' (forse list?)",
       {"0 turni non sono stati salvati.", "1 turno non è stato salvato.",
        "2 turni non sono stati salvati.", "5 turni non sono stati salvati."}},
      {"de",
       "Aufruf: kartsync",
       "unbekannter Unterbefehl 'lisst' (war list gemeint?)",
       {"0 Sessions konnten nicht gespeichert werden.",
        "1 Session konnte nicht gespeichert werden.",
        "2 Sessions konnten nicht gespeichert werden.",
        "5 Sessions konnten nicht gespeichert werden."}},
      {"fr",
       "Usage : kartsync",
       "sous-commande inconnue 'lisst' (vouliez-vous dire list ?)",
       {"0 session n'a pas pu être enregistrée.", "1 session n'a pas pu être enregistrée.",
        "2 sessions n'ont pas pu être enregistrées.",
        "5 sessions n'ont pas pu être enregistrées."}},
      {"es",
       "Uso: kartsync",
       "subcomando desconocido 'lisst' (¿quisiste decir list?)",
       {"0 tandas no se pudieron guardar.", "1 tanda no se pudo guardar.",
        "2 tandas no se pudieron guardar.", "5 tandas no se pudieron guardar."}},
      {"nl",
       "Gebruik: kartsync",
       "onbekend subcommando 'lisst' (bedoelde je list?)",
       {"0 sessies konden niet bewaard worden.", "1 sessie kon niet bewaard worden.",
        "2 sessies konden niet bewaard worden.", "5 sessies konden niet bewaard worden."}},
  };
  // The English texts are collected before the loop switches languages, as the baseline each
  // translation must differ from. gettext hands back the original text where a catalogue has no
  // entry, so an equal text would mean a missing translation.
  speakForTesting("C");
  std::vector<std::string> english;
  for (Subcommand subcommand : subcommands) english.push_back(subcommandHelp(subcommand));
  for (const Case& c : cases) {
    speakForTesting(c.language);
    EXPECT_TRUE(kartsyncHelp().starts_with(c.usage)) << kartsyncHelp();
    for (std::size_t i = 0; i < std::size(subcommands); ++i) {
      EXPECT_NE(subcommandHelp(subcommands[i]), english[i]) << c.language;
    }
    EXPECT_EQ(usageError({"lisst"}), c.unknown);
    const std::uint64_t counts[] = {0, 1, 2, 5};
    for (std::size_t i = 0; i < 4; ++i) {
      // trn picks the form by the count, then fillIn puts the number in place of {1}: in German, 1
      // gives "1 Session konnte" and 2 gives "2 Sessions konnten".
      EXPECT_EQ(fillIn(trn("{1} session could not be saved.", "{1} sessions could not be saved.",
                           counts[i]),
                       {std::to_string(counts[i])}),
                c.notSaved[i]);
    }
  }
}

TEST(KartsyncHelpTest, WithoutALanguageEverythingReadsAsEnglish) {
  speakForTesting("C");
  EXPECT_TRUE(kartsyncHelp().starts_with("Usage: kartsync [-q|-v]")) << kartsyncHelp();
  EXPECT_EQ(usageError({"lisst"}), "unknown subcommand 'lisst' (did you mean list?)");
}

}  // namespace
}  // namespace vellastra
