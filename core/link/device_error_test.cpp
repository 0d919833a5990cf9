/*
 * Checks that each case maps to its code, retry hint, scope and advice, and that messages come
 * back untouched. Part of the texts depends on process-wide wording, which two of the tests
 * overwrite to see whether errors pick up the change. The fixture saves that wording before a test
 * and puts it back afterwards, so the tests do not depend on their order.
 */
#include "core/link/device_error.h"

#include <gtest/gtest.h>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

// Restores the process-wide wording that a test changes.
class DeviceErrorTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so changed wording cannot reach the next test in the same
  // process.
  void TearDown() override {
    Wording::diagnose = savedDiagnose_;
    Wording::stopped = savedStopped_;
  }

 private:
  // GoogleTest builds a new fixture object for each test, so these initialisers copy the wording
  // before the test body can change it.
  std::string savedDiagnose_ = Wording::diagnose;
  std::string savedStopped_ = Wording::stopped;
};

TEST_F(DeviceErrorTest, CodesAndRetry) {
  struct Case {
    DeviceError error;
    DeviceError::Case kind;
    const char* code;
    bool retryable;
    bool oneFile;
  };
  // The last row repeats an unexpected reply with the one-file mark: only the oneFile column
  // differs, so the mark must leave code and retry alone.
  const Case cases[] = {
      {DeviceError::unreachable("a"), DeviceError::Case::unreachable, "unreachable", true, false},
      {DeviceError::stalled("b"), DeviceError::Case::stalled, "stalled", true, false},
      {DeviceError::dropped("c"), DeviceError::Case::dropped, "dropped", true, false},
      {DeviceError::unexpected("d"), DeviceError::Case::unexpected, "unexpected-reply", true,
       false},
      {DeviceError::notFound("e"), DeviceError::Case::notFound, "not-found", false, true},
      {DeviceError::cancelled(stoppedMessage), DeviceError::Case::cancelled, "cancelled", false,
       false},
      {DeviceError::nameTooLong("f"), DeviceError::Case::nameTooLong, "name-too-long", false, true},
      {DeviceError::unexpected("g").forOneFile(), DeviceError::Case::unexpected, "unexpected-reply",
       true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.code;
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.retryable(), c.retryable) << c.code;
    EXPECT_EQ(c.error.concernsOneFile(), c.oneFile) << c.code;
    EXPECT_FALSE(c.error.advice().empty()) << c.code;
  }
}

TEST_F(DeviceErrorTest, DescriptionIsTheMessageUnchanged) {
  // An empty text, one with punctuation and one with a line break: none may be trimmed, escaped or
  // completed.
  for (const std::string message : {"", "Could not reach the MyChron at 10.0.0.1:2000.", "a\nb"}) {
    const DeviceError error = DeviceError::unexpected(message);
    EXPECT_EQ(error.description(), message);
    EXPECT_STREQ(error.what(), message.c_str());
  }
}

TEST_F(DeviceErrorTest, StoppedMessageFollowsTheWording) {
  // The front end for the command line says no more than that.
  EXPECT_EQ(DeviceError::cancelled(stoppedMessage).description(), "Stopped.");
  // stoppedMessage is a reference to this string, so the assignment shows through it. An error
  // made earlier keeps the text it was given.
  Wording::stopped = "Stopped from the Vellastra menu.";
  EXPECT_EQ(DeviceError::cancelled(stoppedMessage).description(),
            "Stopped from the Vellastra menu.");
}

TEST_F(DeviceErrorTest, AdviceReadsTheWordingEachTime) {
  // Both errors are made before the wording changes and asked again afterwards, which would fail
  // if the advice were stored at construction.
  const auto unreachable = DeviceError::unreachable("x");
  const auto unexpected = DeviceError::unexpected("x");
  EXPECT_TRUE(unreachable.advice().ends_with("For a step-by-step check, run `kartsync diagnose`."));

  Wording::diagnose = "choose Check the Connection in the Vellastra menu";
  // The prefix ends just where the suffix checked next begins, so together they cover the whole
  // text.
  EXPECT_TRUE(unreachable.advice().starts_with(
      "Check this computer is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number on a "
      "MyChron 5), that the logger is on with Menu > Wi-Fi set to AUTO or ON, and that Race "
      "Studio is closed on every computer: the MyChron accepts one connection at a time. Then "
      "try again. "));
  EXPECT_TRUE(unreachable.advice().ends_with(
      "For a step-by-step check, choose Check the Connection in the Vellastra menu."));
  EXPECT_EQ(unexpected.advice(),
            "The MyChron answered in a way this helper does not recognise. At the car, choose "
            "Check the Connection in the Vellastra menu and send the report it saves; it shows "
            "exactly what the logger said.");
}

TEST_F(DeviceErrorTest, StalledAndDroppedShareTheirAdvice) {
  const auto stalled = DeviceError::stalled("x");
  const auto dropped = DeviceError::dropped("y");
  EXPECT_EQ(stalled.advice(), dropped.advice());
  EXPECT_EQ(stalled.advice(),
            "The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger "
            "off and on, rejoin its Wi-Fi, and try again.");
  // The advice is shared, but the code must still tell a stalled logger from a dropped connection.
  EXPECT_NE(stalled.code(), dropped.code());
  EXPECT_EQ(DeviceError::notFound("x").advice(),
            "List the sessions again; the logger may have been cleared or renumbered.");
  EXPECT_EQ(DeviceError::cancelled("x").advice(), "Choose the session again when you want it.");
}

}  // namespace
}  // namespace vellastra
