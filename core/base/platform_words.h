#pragma once

#include <array>
#include <string_view>

namespace vellastra {

// The words of this system's texts that name a place, a program or a setting
// of the Linux desktop it runs on: its panel's tray, its firewall, its
// startup-applications settings. They stand together here, apart from the
// sentences around them, so that what the texts call the desktop's things is
// said in one place and in the desktop's own words.
//
// Texts that programs read (JSON error codes, status fields, the headless
// report lines) never come from here.
struct PlatformWords {
  // The user's computer, in the middle and at the start of a sentence.
  std::string_view thisComputer;
  std::string_view thisComputerStart;
  // Where a command-line program such as `kartsync serve` runs.
  std::string_view terminal;
  // What the application is, beside its name.
  std::string_view appKind;
  // What may keep this program off the local network.
  std::string_view networkGuard;

  // The connection check's hint when the computer is on the logger's network
  // but cannot reach it: the end of its first line, then the second line
  // around the name of the program to let through.
  std::string_view networkAccessFirstLineEnd;
  std::string_view networkAccessBeforeProgram;
  std::string_view networkAccessAfterProgram;
  // The connection check's lines on giving the computer a 10.0.0.x address by
  // hand; the last one goes on with the logger's own address.
  std::array<std::string_view, 3> manualAddressAdvice;

  // The core's defaults, for the command-line front end.
  std::string_view stoppedByDefault;
  std::string_view localNetworkAppByDefault;

  // The tray application: where its icon lives, what it says of the local
  // network, how to install it properly, and where the desktop lists the
  // applications that start at login.
  std::string_view iconPlace;
  std::string_view localNetworkWelcome;
  std::string_view installFromWelcome;
  std::string_view installSteps;
  std::string_view autostartSettings;
};

extern const PlatformWords linuxWords;

// The words of this desktop, Linux.
const PlatformWords& platformWords();

}  // namespace vellastra
