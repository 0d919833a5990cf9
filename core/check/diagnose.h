#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/translation.h"
#include "core/gate/sighting_limits.h"
#include "core/link/link_config.h"
#include "core/link/socket.h"

namespace vellastra {

class DeviceConnection;
struct SessionInfo;

// The check's steps, numbered as the report shows them.
enum class DiagnoseStep {
  thisComputer = 1,
  keepalive,
  connection,
  handshake,
  sessionList,
  testDownload,
};

// How a run of the check ended: passed, or the step at which it stopped.
struct DiagnoseVerdict {
  bool passed = false;
  std::optional<DiagnoseStep> stoppedAt;  // absent when passed

  bool operator==(const DiagnoseVerdict&) const = default;
};

// Step 1's finding when this computer has no address on the network of the
// logger at `host`: "No 10.0.0.x address, so this computer is not on the
// MyChron's Wi-Fi."
Sentence offLoggerNetworkText(const std::string& host);
// The advice under it, one line of the report each: join the logger's
// Wi-Fi; with `manualAddress`, also how to set an address on its network by
// hand, and that --device names another logger address.
std::vector<std::string> joinLoggerNetworkAdvice(bool manualAddress);

// A step-by-step check of everything the agent needs from the logger. Each
// step is tried once (nothing is retried) so that the report shows exactly
// what the logger did. The report ends in a one-line verdict starting
// "Result: " and can be saved for the user to send back.
//
// Used by one thread; the caller keeps every other use of the logger away
// while run() works, since the logger takes one TCP connection at a time.
class Diagnose {
 public:
  // The keepalive step is the sighting's probe with `limits` (its attempts and
  // wait), and step 1 lists this computer's interfaces with it.
  explicit Diagnose(LinkConfig config, SightingLimits limits = SightingLimits::forCheck());

  // Performs the steps, filling lines(). True when the check reached its
  // successful end, false when it stopped at a failed step. Never throws.
  bool run();

  // Writes lines() to "kartsync-diagnose-yyyyMMdd-HHmmss.txt" (local time of
  // `at`) in `folder`, creating the folder when missing, and returns the path.
  // A file of the same name is replaced as a whole. Throws
  // std::filesystem::filesystem_error.
  std::filesystem::path saveReport(const std::filesystem::path& folder,
                                   std::chrono::system_clock::time_point at) const;

  // Hears each line as it is added; by default it is printed to standard
  // output. Empty: nothing is printed.
  std::function<void(const std::string& line)> echo = printLine;
  static void printLine(const std::string& line);

  const std::vector<std::string>& lines() const;
  const LinkConfig& config() const;
  const std::optional<DiagnoseStep>& failedAt() const;
  // Absent until run() has finished.
  const std::optional<DiagnoseVerdict>& verdict() const;

  // "kartsync-diagnose-yyyyMMdd-HHmmss.txt" for `at` in the local time zone.
  static std::string reportFileName(std::chrono::system_clock::time_point at);

 private:
  void say(std::string line);
  void sayStep(DiagnoseStep step, const std::string& title);
  void sayStatus(const std::string& word, const std::string& detail);
  void sayIndented(const std::string& text);
  void sayError(const std::exception& error);

  void sayHeader();
  std::optional<LocalInterface> checkThisComputer();
  void checkKeepalive();
  std::optional<DiagnoseStep> checkLogger(bool onDeviceNetwork);
  bool connect(DeviceConnection& connection, bool onDeviceNetwork);
  void checkHandshake(const DeviceConnection& connection);
  std::optional<std::vector<SessionInfo>> readSessionList(DeviceConnection& connection);
  void sayNewest(const std::vector<SessionInfo>& sessions);
  void skipTestDownload();
  bool testDownload(DeviceConnection& connection, const std::vector<SessionInfo>& sessions);
  void describeContent(ByteView bytes);
  bool succeed();
  bool stopAt(DiagnoseStep step);

  LinkConfig config_;
  SightingLimits limits_;
  std::vector<std::string> lines_;
  std::optional<DiagnoseStep> failedAt_;
  std::optional<DiagnoseVerdict> verdict_;
};

}  // namespace vellastra
