#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellastra {

// The people's texts go through gettext in one domain, "vellastra", for every
// program of the tree. The English text is the message id: without a
// catalogue for the user's language, or with LANGUAGE=C, tr returns it as
// it is. Machine-read output (the bridge's JSON, --json, the log, the
// headless prefixes, the check's report) never goes through it.
inline constexpr const char* translationDomain = "vellastra";

// Once, before any text is shown: takes the user's language from the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) for messages only, so
// that numbers in machine output keep their full stop, and finds the
// catalogues (catalogueFolder). The decimal separator of the user's
// LC_NUMERIC is kept for shownBytes, the process's own staying "C".
void startTranslation();

// The folder of the compiled catalogues: the first share/locale found from
// the running program's folder up (the build tree's own beside the
// programs, /usr/share/locale for /usr/bin), else the install prefix's.
std::filesystem::path catalogueFolder();

// The user's language as the catalogues see it ("it", "de_DE.UTF-8"; "C"
// when none is set), for the top line of the connection check's report.
std::string userLanguage();

// The text in the user's language.
const char* tr(const char* english);
// The form of `singular`/`plural` that `count` takes in the user's
// language; English has "1 session", "0 sessions", "2 sessions".
const char* trn(const char* singular, const char* plural, std::uint64_t count);
// Marks a text for the catalogue where it is defined when it is
// translated elsewhere, with tr on the same value.
constexpr const char* marked(const char* english) { return english; }

// The pattern with each "{1}", "{2}"... replaced by that value, so that
// translators may put the values in the order of their language. A number
// without a value, or any other brace, stays as it is.
std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> values);

// A sentence the core builds for both a person and a machine reader: its
// English pattern (marked where it is written) and its values, so that the
// bridge's JSON and the log take english() and kartsync and the tray shown().
// Made from a string, it is a finished text that reads the same both ways; a
// value may be a sentence of its own ("waiting for {1}": "the header for {1}").
class Sentence {
 public:
  Sentence() = default;
  Sentence(const char* pattern, std::vector<Sentence> values)
      : pattern_(pattern), values_(std::move(values)), translated_(true) {}
  Sentence(std::string text) : pattern_(std::move(text)) {}  // NOLINT: a finished text
  Sentence(const char* text) : pattern_(text) {}             // NOLINT: a finished text

  std::string english() const;
  std::string shown() const;
  bool operator==(const Sentence&) const = default;

 private:
  std::string render(bool inUsersLanguage) const;

  std::string pattern_;
  std::vector<Sentence> values_;
  bool translated_ = false;
};

// A size for a person to read: humanBytes with the decimal separator of the
// user's LC_NUMERIC ("1,5 MB" in an Italian or German locale). Machine output
// (JSON, the log, files) keeps humanBytes' full stop, as does this while a
// KeepEnglish lives on the thread.
std::string shownBytes(std::int64_t count);
// formatFixed for a person to read, with the same decimal separator.
std::string shownDecimal(double value, int digits);

// While one lives, tr, trn and shownBytes on this thread return the English texts:
// for sentences built by the core for the bridge's JSON and the log, which
// stay English whatever the user's language.
class KeepEnglish {
 public:
  KeepEnglish();
  ~KeepEnglish();
  KeepEnglish(const KeepEnglish&) = delete;
  KeepEnglish& operator=(const KeepEnglish&) = delete;

 private:
  bool before_;
};

}  // namespace vellastra
