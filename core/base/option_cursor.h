#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellastra {

// Walks a command line one option at a time, by the rules that vellastra,
// kartsync and the simulator share: a long option's value stands after "="
// in the same argument ("--port=47816") or is the next argument ("--port
// 47816"), which is then taken as it is, even when it starts with "-". What
// a program does with an option it does not know, a value that cannot be
// used or one that is missing is its own.
class OptionCursor {
 public:
  explicit OptionCursor(std::span<const std::string_view> arguments);

  bool atEnd() const;
  // On to the argument after the current one and any value it took.
  void next();
  // The current argument, as it was given.
  std::string_view argument() const;
  // Its name: a long option ("--port=1") up to its "=", anything else whole.
  std::string_view name() const;
  // The value written after "=", when there is one.
  std::optional<std::string_view> attachedValue() const;
  // The value of an option that takes one: the attached value, else the
  // next argument, which it uses up; nothing when the command line ends.
  std::optional<std::string_view> takeValue();

 private:
  std::span<const std::string_view> arguments_;
  std::size_t at_ = 0;
  std::size_t valueArguments_ = 0;
};

// The option among `options` (each with its dashes) that `typed` most likely
// misspells: "--headles", "-headless" and "headless=1" all give "--headless".
std::optional<std::string> closestOption(std::string_view typed,
                                         std::span<const std::string_view> options);

}  // namespace vellastra
