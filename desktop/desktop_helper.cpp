/*
 * Forks a small process that carries out a few desktop requests for the application, and holds
 * both ends of their conversation. The application's side is ask, which sends one message and
 * waits a limited time for one reply; open, autostartEnabled and setAutostart are built on it. The
 * helper's side is serveRequests, which passes each message to answer and sends back what that
 * returns. The shared socket also ties their lifetimes: once the application's end is closed, the
 * helper reads the end and exits.
 */
#include "desktop/desktop_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "desktop/autostart_entry.h"

extern char** environ;

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Requests: one kind byte, then the text; answers: "+" or "-", then the text.
constexpr char openRequest = 'o';
constexpr char loginQuery = 'q';
constexpr char loginOn = '1';
constexpr char loginOff = '0';
// Counts the kind byte too, so a request's text can have at most 8191 bytes.
constexpr std::size_t largestMessage = 8192;
constexpr int helperSocket = 3;

// "%20" and the like in the path of a "file:" location.
std::string decodedPath(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        path += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    path += text[i];
  }
  return path;
}

bool isFolder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Only what the application opens: the site's pages, the log file, folders.
bool mayOpen(const DesktopHelper::Settings& settings, const std::string& location) {
  if (location.find_first_of("\r\n") != std::string::npos) return false;
  if (!settings.siteAddress.empty() && location.starts_with(settings.siteAddress)) return true;
  if (!location.starts_with("file://")) return false;
  // Decoding and normalising come before the comparison, so that "/a/../b/log" and "/b/log" count
  // as the same file.
  const fs::path path = fs::path(decodedPath(location.substr(7))).lexically_normal();
  return (!settings.logFile.empty() && path == settings.logFile.lexically_normal()) ||
         isFolder(path);
}

// Starts the opener with the default signal handling and mask, which a
// program expects to find.
void spawnOpener(const std::vector<std::string>& opener, const std::string& location) {
  // The words are copied because argv needs writable strings, and they must outlive the spawn
  // call. The location is a single argument of its own; no shell splits it.
  std::vector<std::string> words = opener;
  words.push_back(location);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
}

std::string answer(const DesktopHelper::Settings& settings, char kind, const std::string& text) {
  AutostartEntry entry(settings.autostartFile, settings.application);
  switch (kind) {
    case openRequest:
      // The location is checked here, in the helper, so the check holds whatever the application
      // sends.
      if (!mayOpen(settings, text)) return "-not a location the application opens";
      spawnOpener(settings.opener, text);
      return "+";
    case loginQuery: return entry.enabled() ? "+1" : "+0";
    case loginOn:
    case loginOff:
      // A failure to write the entry becomes a "-" reply with its reason, and the helper goes on
      // serving.
      try {
        entry.setEnabled(kind == loginOn);
        return "+";
      } catch (const std::exception& error) {
        return std::string("-") + error.what();
      }
    default: return "-unknown request";
  }
}

[[noreturn]] void serveRequests(const DesktopHelper::Settings& settings) {
  for (;;) {
    pollfd wanted{helperSocket, POLLIN, 0};
    // The wait ends at least once a second, so that openers that have finished are reaped by the
    // loop below even when no request arrives.
    const int ready = ::poll(&wanted, 1, 1000);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char message[largestMessage];
    const ssize_t got = ::recv(helperSocket, message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    // ask sends at least the kind byte, so zero bytes mean a closed socket; past this line
    // message[0] exists and got - 1 is not negative.
    if (got <= 0) ::_exit(0);  // the application has gone
    const std::string reply =
        answer(settings, message[0], std::string(message + 1, static_cast<std::size_t>(got - 1)));
    ::send(helperSocket, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
}

// In the new process: only the socket stays open, and it ends with the
// application.
[[noreturn]] void runHelper(int socket, pid_t application,
                            const DesktopHelper::Settings& settings) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the application ended before prctl took effect, no signal will come; a changed parent
  // reveals that case.
  if (::getppid() != application) ::_exit(0);
  ::prctl(PR_SET_NAME, "vellastra-help");
  // With the socket moved to descriptor 3, a single close_range from 4 upwards can close
  // everything else inherited from the application.
  if (socket != helperSocket) {
    ::dup2(socket, helperSocket);
    ::close(socket);
  }
  ::close_range(helperSocket + 1, ~0U, 0);
  serveRequests(settings);
}

}  // namespace

std::unique_ptr<DesktopHelper> DesktopHelper::start(Settings settings) {
  int ends[2];
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole request or reply and no
  // length field is needed.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // Taken before the fork, so that the child has the real parent's id to compare with.
  const pid_t application = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // A copy of the application's end left open in the child would keep the helper from ever
    // reading the end of the socket.
    ours.reset();
    ::fcntl(theirs.get(), F_SETFD, 0);
    runHelper(theirs.release(), application, settings);
  }
  return std::unique_ptr<DesktopHelper>(
      new DesktopHelper(std::move(ours), pid, settings.answerWait));
}

DesktopHelper::DesktopHelper(UniqueFd socket, pid_t pid, std::chrono::milliseconds answerWait)
    : socket_(std::move(socket)), pid_(pid), answerWait_(answerWait) {}

// The socket must close before the wait, or waitpid would block on a helper that is still waiting
// for requests.
DesktopHelper::~DesktopHelper() {
  socket_.reset();  // the helper ends when it reads the end
  ::waitpid(pid_, nullptr, 0);
}

std::optional<std::string> DesktopHelper::ask(char kind, const std::string& text) {
  if (text.size() + 1 > largestMessage) return std::nullopt;
  // An answer that came after its wait ran out is no answer to this request.
  char stale[largestMessage];
  while (::recv(socket_.get(), stale, sizeof stale, MSG_DONTWAIT) > 0) {
  }
  const std::string request = kind + text;
  if (::send(socket_.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
  pollfd wanted{socket_.get(), POLLIN, 0};
  int ready;
  // A signal restarts the poll with the full wait. Zero means that the time ran out, and the
  // caller then gets nothing.
  do {
    ready = ::poll(&wanted, 1, static_cast<int>(answerWait_.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  char reply[largestMessage];
  const ssize_t got = ::recv(socket_.get(), reply, sizeof reply, 0);
  if (got <= 0) return std::nullopt;
  return std::string(reply, static_cast<std::size_t>(got));
}

bool DesktopHelper::open(const std::string& location) {
  const auto reply = ask(openRequest, location);
  return reply && reply->starts_with('+');
}

// No answer counts as off.
bool DesktopHelper::autostartEnabled() {
  const auto reply = ask(loginQuery, "");
  return reply && *reply == "+1";
}

void DesktopHelper::setAutostart(bool on) {
  const auto reply = ask(on ? loginOn : loginOff, "");
  if (!reply) throw std::runtime_error("the application's desktop helper did not answer");
  // The reason follows the leading "-", which is cut off here.
  if (!reply->starts_with('+')) throw std::runtime_error(reply->substr(1));
}

}  // namespace vellastra
