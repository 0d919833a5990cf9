#pragma once

// Test aid: runs an executable as a child process, reads its standard output
// line by line with time limits, and makes sure it never outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vellastra::testing {

class ChildProcess {
 public:
  using Environment = std::map<std::string, std::string>;

  // Starts `arguments[0]` with the test's environment changed by `changes`
  // (an empty value removes the variable), in `directory` when given, with
  // standard error going to `errors` when given (else the test's own).
  ChildProcess(std::vector<std::string> arguments, const Environment& changes = {},
               std::optional<std::string> directory = std::nullopt,
               std::optional<std::string> errors = std::nullopt) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment = mergedEnvironment(changes);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
      if (::getppid() != parent) ::_exit(126);
      ::dup2(out[1], STDOUT_FILENO);
      if (errors) {
        int fd = ::open(errors->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, STDERR_FILENO);
      }
      if (directory && ::chdir(directory->c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  ~ChildProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed; nothing when the
  // limit passes or the output ends first.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        lines_.push_back(line);
        return line;
      }
      if (closed_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wanted{out_, POLLIN, 0};
      int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        closed_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one satisfies `wanted`; that line, or nothing when the
  // limit passes first.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& wanted,
                                         std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = readLine(left);
      if (!line) return std::nullopt;
      if (wanted(*line)) return line;
    }
  }

  std::optional<std::string> waitForPrefix(const std::string& prefix,
                                           std::chrono::milliseconds limit) {
    return waitForLine([&](const std::string& line) { return line.starts_with(prefix); }, limit);
  }

  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // What was read after the last line feed.
  const std::string& unfinished() const { return buffer_; }
  std::string transcript() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

  void signal(int number) const {
    if (!reaped_) ::kill(pid_, number);
  }

  bool running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return !reaped_;
  }

  // Waits for the process to end by itself; its wait status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(10000);
    }
    return status_;
  }

  // Ends the process now (by its pid) and reaps it; its resource use so far.
  rusage kill() {
    rusage usage{};
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      status_ = status;
    }
    return usage;
  }

 private:
  static std::vector<std::string> mergedEnvironment(const Environment& changes) {
    Environment merged;
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The programs speak English, the language of the tests' expectations,
    // whatever the language of the person who runs them; a test of another
    // language sets LANGUAGE itself.
    merged["LANGUAGE"] = "C";
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        merged.erase(name);
      } else {
        merged[name] = value;
      }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool closed_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace vellastra::testing
