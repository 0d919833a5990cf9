/*
 * Steps through a command line with an index to the current argument and a count of the following
 * arguments its value used up. takeValue sets that count, and next skips by it and clears it, so a
 * caller asks for the value before moving on. argument, name and the value methods index without a
 * check and need atEnd to be false.
 */
#include "core/base/option_cursor.h"

#include <algorithm>
#include <vector>

#include "core/base/closest_word.h"

namespace vellastra {
namespace {

// npos also serves name(), where substr(0, npos) yields the whole argument.
std::size_t attachedValueAt(std::string_view argument) {
  return argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
}

}  // namespace

OptionCursor::OptionCursor(std::span<const std::string_view> arguments) : arguments_(arguments) {}

bool OptionCursor::atEnd() const { return at_ >= arguments_.size(); }

void OptionCursor::next() {
  at_ = std::min(at_ + 1 + valueArguments_, arguments_.size());
  valueArguments_ = 0;
}

std::string_view OptionCursor::argument() const { return arguments_[at_]; }

std::string_view OptionCursor::name() const {
  return argument().substr(0, attachedValueAt(argument()));
}

std::optional<std::string_view> OptionCursor::attachedValue() const {
  const std::size_t equals = attachedValueAt(argument());
  if (equals == std::string_view::npos) return std::nullopt;
  // "--port=" gives an empty value, which is different from none.
  return argument().substr(equals + 1);
}

std::optional<std::string_view> OptionCursor::takeValue() {
  if (auto attached = attachedValue()) return attached;
  if (at_ + 1 >= arguments_.size()) return std::nullopt;
  // Set, not added to, so asking twice gives the same value and next still skips it once.
  valueArguments_ = 1;
  return arguments_[at_ + 1];
}

std::optional<std::string> closestOption(std::string_view typed,
                                         std::span<const std::string_view> options) {
  typed = typed.substr(0, typed.find('='));
  // With nothing but dashes, find_first_not_of returns npos; min turns that into the full length
  // and leaves an empty word.
  typed.remove_prefix(std::min(typed.find_first_not_of('-'), typed.size()));
  std::vector<std::string_view> names;
  for (std::string_view option : options) {
    // Short options are never suggested.
    if (option.starts_with("--")) names.push_back(option.substr(2));
  }
  const auto closest = closestWord(typed, names);
  if (!closest) return std::nullopt;
  return "--" + std::string(*closest);
}

}  // namespace vellastra
