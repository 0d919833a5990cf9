/*
 * Picks the user's language and decimal separator at start, then turns English texts into the
 * user's through gettext. startTranslation fills decimalSeparator and binds the catalogue's
 * domain; it writes process-wide state without a lock, so it has to finish before other threads
 * read it. The per-thread flag englishOnly, set by KeepEnglish, makes tr, trn and the number
 * formatting return the English form. Sentence::render joins tr and fillInList, so one value
 * yields both readings.
 */
#include "core/base/translation.h"

#include <langinfo.h>
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/base/text.h"

namespace vellastra {
namespace {

// One flag for each thread, so that building a log line in English leaves the texts of other
// threads alone.
thread_local bool englishOnly = false;
// Set once at start, before any other thread runs.
std::string decimalSeparator = ".";

// The user's decimal separator, read through a locale object of its own so
// that the process's LC_NUMERIC, which printf and strtod read, stays "C".
std::string userDecimalSeparator() {
  // The empty name takes the locale from the environment; the call fails when that locale is not
  // installed.
  locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (numeric == static_cast<locale_t>(nullptr)) return ".";
  const char* radix = ::nl_langinfo_l(RADIXCHAR, numeric);
  // Copied before freelocale, after which the radix pointer may no longer be valid.
  std::string separator = radix != nullptr && *radix != '\0' ? radix : ".";
  ::freelocale(numeric);
  return separator;
}

std::filesystem::path programFolder() {
  std::error_code error;
  // The link names the running program whatever the working directory or argv[0]. On an error the
  // empty path makes catalogueFolder skip its search.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

bool isPlainLocale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// gettext reads LANGUAGE only when the messages' locale is not "C". A
// desktop session without LANG, or a LANG whose locale is not generated on
// this computer, leaves it at "C"; C.UTF-8 is always there and lets
// LANGUAGE=it speak Italian all the same.
void chooseMessagesLocale() {
  const char* chosen = std::setlocale(LC_MESSAGES, "");
  const char* language = std::getenv("LANGUAGE");
  if (isPlainLocale(chosen) && language != nullptr && *language != '\0') {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
}

}  // namespace

std::filesystem::path catalogueFolder() {
  std::filesystem::path folder = programFolder();
  // Tries the program's folder and up to three above it: from /usr/bin, first
  // /usr/bin/share/locale, then /usr/share/locale.
  for (int up = 0; up < 4 && !folder.empty(); ++up) {
    std::error_code error;
    const std::filesystem::path candidate = folder / "share" / "locale";
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    // The root is its own parent, so climbing further would test the same folder again.
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return VELLASTRA_INSTALL_LOCALEDIR;
}

void startTranslation() {
  chooseMessagesLocale();
  decimalSeparator = userDecimalSeparator();
  bindtextdomain(translationDomain, catalogueFolder().c_str());
  // Our texts are UTF-8 throughout, whatever the terminal's locale says.
  bind_textdomain_codeset(translationDomain, "UTF-8");
  textdomain(translationDomain);
}

std::string userLanguage() {
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  const char* language = std::getenv("LANGUAGE");
  // The condition mirrors gettext, which ignores LANGUAGE in the "C" locale. A list such as
  // "it:de" is returned whole.
  if (!isPlainLocale(locale) && language != nullptr && *language != '\0') return language;
  return locale == nullptr ? "C" : locale;
}

const char* tr(const char* english) {
  if (englishOnly) return english;
  return dgettext(translationDomain, english);
}

const char* trn(const char* singular, const char* plural, std::uint64_t count) {
  // English needs only this test; for other languages the catalogue's own plural rule picks the
  // form.
  if (englishOnly) return count == 1 ? singular : plural;
  return dngettext(translationDomain, singular, plural, static_cast<unsigned long>(count));
}

namespace {

// Goes through the pattern once and never rescans what it inserted, so a value that itself
// contains "{2}" is left as it is.
std::string fillInList(std::string_view pattern, const std::string_view* values,
                       std::size_t count) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t close = pattern.find('}', at);
    // Allows one or two characters between the braces: close - at is 2 for "{1}" and 3 for "{12}",
    // while "{}" and "{12345}" fall through and are copied.
    if (pattern[at] == '{' && close != std::string_view::npos && close > at + 1 &&
        close - at <= 3) {
      std::size_t number = 0;
      bool digits = true;
      for (std::size_t i = at + 1; i < close; ++i) {
        const unsigned char c = static_cast<unsigned char>(pattern[i]);
        digits = digits && std::isdigit(c) != 0;
        // A character that is no digit spoils number, but digits is false by then and number goes
        // unused.
        number = number * 10 + static_cast<std::size_t>(c - '0');
      }
      if (digits && number >= 1 && number <= count) {
        out += values[number - 1];
        at = close + 1;
        continue;
      }
    }
    // Only one character is copied before looking again, so "{{1}" gives a brace followed by the
    // first value.
    out += pattern[at++];
  }
  return out;
}

}  // namespace

std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return fillInList(pattern, values.begin(), values.size());
}

std::string Sentence::render(bool inUsersLanguage) const {
  // A finished text skips fillInList, so braces in it are kept even if they look like "{1}".
  if (!translated_) return pattern_;
  std::vector<std::string> rendered;
  rendered.reserve(values_.size());
  for (const Sentence& value : values_) rendered.push_back(value.render(inUsersLanguage));
  // These views point into rendered, which must stay unchanged until fillInList returns.
  const std::vector<std::string_view> values(rendered.begin(), rendered.end());
  const char* pattern = inUsersLanguage ? tr(pattern_.c_str()) : pattern_.c_str();
  return fillInList(pattern, values.data(), values.size());
}

std::string Sentence::english() const { return render(false); }

std::string Sentence::shown() const { return render(true); }

namespace {

std::string withUsersSeparator(std::string text) {
  if (englishOnly || decimalSeparator == ".") return text;
  // One replacement is enough: humanBytes and formatFixed write no grouping marks and at most one
  // full stop.
  if (const std::size_t point = text.find('.'); point != std::string::npos) {
    text.replace(point, 1, decimalSeparator);
  }
  return text;
}

}  // namespace

std::string shownBytes(std::int64_t count) { return withUsersSeparator(humanBytes(count)); }

std::string shownDecimal(double value, int digits) {
  return withUsersSeparator(formatFixed(value, digits));
}

// Remembers the earlier flag instead of assuming false, so that the end of an inner KeepEnglish
// does not switch translation back on inside an outer one. It must be destroyed on the thread that
// made it.
KeepEnglish::KeepEnglish() : before_(englishOnly) { englishOnly = true; }

KeepEnglish::~KeepEnglish() { englishOnly = before_; }

}  // namespace vellastra
