/*
 * Starts child programs with posix_spawn and follows them to their end. spawnDetached gives the
 * child the null device and a new session and leaves behind just a watcher that reaps it. run
 * connects the child's output to two pipes, drains both on the calling loop, then waits for the
 * exit and builds the CommandOutput. That wait comes last because an unreaped child keeps its
 * process id, so the kill in drain cannot hit another process. Exits are noticed through a pidfd,
 * or by a blocked thread where none can be opened.
 */
#include "platform/PosixProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Utf8.h"
#include "platform/LaunchEnvironment.h"

extern char** environ;

namespace kv::platform {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

// The environment a launched program gets: this process's, less what it set for itself alone.
class ChildEnvironment {
 public:
  ChildEnvironment() : entries_(launchedProgramEnvironment(environ)) {
    // The pointers reach into the strings of entries_, which must not change after this.
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Owns a posix_spawn file-actions object and attributes set for a clean child: default signal
// dispositions, nothing blocked, and every descriptor from 3 up closed.
class SpawnSetup {
 public:
  explicit SpawnSetup(short extraFlags = 0) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Ignored signals and the signal mask survive an exec, so both have to be reset explicitly.
    posix_spawnattr_setsigdefault(&attributes, &all);
    // This call replaces the whole flag set, so extra flags have to be joined in here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // To be called after the other file actions: they run in the order added, and the pipe ends must
  // be copied to 1 and 2 before their originals are closed.
  void closeTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The result borrows the caller's strings, which have to live until the spawn call returns.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// c_str() hands over text that ends at the first NUL, so the child would silently get a shortened
// argument.
void requireNoNul(const std::string& program, const std::vector<std::string>& args) {
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (hasNul(program)) throw Error("Cannot start a program whose name contains a NUL character");
  for (const auto& arg : args) {
    if (hasNul(arg)) throw Error("Cannot start " + program + ": an argument contains a NUL character");
  }
}

[[noreturn]] void cannotStart(const std::string& program, int error) {
  throw Error("Cannot start " + program + ": " + std::strerror(error));
}

int openPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives -9.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int waitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is repeated; another failure, such as a child that was already reaped,
    // gives -1.
    if (errno != EINTR) return -1;
  }
  return exitCodeOf(status);
}

// Completes once `pid` has ended and gives its exit code; the loop is not blocked meanwhile.
asio::awaitable<int> waitForExit(pid_t pid) {
  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    // Kernels without pidfds: a worker waits instead.
    auto wait = [pid] { return waitBlocking(pid); };
    co_return co_await Runtime::instance().onWorker(std::move(wait));
  }
  auto executor = co_await asio::this_coro::executor;
  // Owns the pidfd and closes it when the coroutine ends. A pidfd becomes readable when its
  // process ends.
  stream_descriptor exited(executor, pidfd);
  boost::system::error_code ec;
  co_await exited.async_wait(stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  // After a normal wake-up the child has ended, so this returns at once; it also reaps the child.
  co_return waitBlocking(pid);
}

// Reaps a detached child when it ends, so it leaves no zombie behind while the shell runs.
void reapWhenEnded(asio::any_io_executor executor, pid_t pid) {
  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    // Takes one thread for as long as the child lives.
    std::thread([pid] { waitBlocking(pid); }).detach();
    return;
  }
  // The handler's copy of this pointer keeps the pidfd open until the wait completes.
  auto watch = std::make_shared<stream_descriptor>(executor, pidfd);
  watch->async_wait(stream_descriptor::wait_read, [watch, pid](const boost::system::error_code&) {
    // The handler also runs when the wait fails or is cancelled; WNOHANG keeps it from blocking
    // the loop on a child still running.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  });
}

// One output stream of a child being collected.
struct Collected {
  std::string bytes;
  bool overflow = false;
  std::optional<std::string> error;
};

// Reads `pipe` to its end; past the limit, or when reading fails, it stops the child. Never
// throws.
asio::awaitable<void> drain(stream_descriptor& pipe, Collected& into, pid_t child) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // The end comes when the last copy of the write end is closed, so a grandchild that inherited
    // it can delay this beyond the child's exit.
    if (ec == asio::error::eof) co_return;
    if (ec) {
      into.error = ec.message();
      ::kill(child, SIGKILL);
      co_return;
    }
    // After an overflow the rest is read and thrown away until the pipe ends.
    if (into.overflow) continue;
    // Exactly kOutputLimit bytes are still accepted; the block that would cross the limit is
    // dropped whole.
    if (into.bytes.size() + n > PosixProcesses::kOutputLimit) {
      into.overflow = true;
      ::kill(child, SIGKILL);
      continue;
    }
    into.bytes.append(buffer.data(), n);
  }
}

// Closes whichever ends it still holds, so an exception between creating the pipes and starting
// the child leaks no descriptor.
struct Pipe {
  Pipe() {
    // O_CLOEXEC keeps both ends out of programs started elsewhere in the process; the copies that
    // dup2 makes in the child do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("Cannot create a pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // The caller owns the returned descriptor; the -1 left here makes the destructor skip it.
  int takeReadEnd() { return std::exchange(fds[0], -1); }
  void closeWriteEnd() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

int PosixProcesses::spawnDetached(const std::string& executable, const std::vector<std::string>& args) {
  requireNoNul(executable, args);
  // A session of its own separates the child from the shell's controlling terminal.
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  setup.closeTheRest();
  auto argv = argvOf(executable, args);
  pid_t pid = 0;
  ChildEnvironment env;
  // Unlike posix_spawnp in startWithPipes, this does not search PATH.
  const int rc = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), env.envp());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) cannotStart(executable, rc);
  reapWhenEnded(Runtime::instance().core(), pid);
  return static_cast<int>(pid);
}

namespace {

// A started child with the read ends of its output pipes.
struct Started {
  pid_t pid = 0;
  int out = -1;
  int err = -1;
};

Started startWithPipes(const std::string& program, const std::vector<std::string>& args) {
  requireNoNul(program, args);
  Pipe out;
  Pipe err;
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fds[1], 2);
  setup.closeTheRest();
  auto argv = argvOf(program, args);
  pid_t pid = 0;
  ChildEnvironment env;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env.envp());
  if (rc != 0) cannotStart(program, rc);
  // Only the child holds the write ends now, so the pipes end when it does.
  out.closeWriteEnd();
  err.closeWriteEnd();
  return {pid, out.takeReadEnd(), err.takeReadEnd()};
}

CommandOutput outputOf(const std::string& program, int code, const Collected& out, const Collected& err) {
  // Checked before the exit code is used: in both cases drain killed the child, and its partial
  // output must not pass for a result.
  for (const auto* c : {&out, &err}) {
    if (c->error) throw Error("Cannot read the output of " + program + ": " + *c->error);
    if (c->overflow) {
      // 67108864 bytes are shown as 64.
      throw Error(program + " wrote more than " + std::to_string(PosixProcesses::kOutputLimit / (1024 * 1024)) +
                  " MiB of output and was stopped");
    }
  }
  CommandOutput result;
  result.exitCode = code;
  result.standardOutput = toValidUtf8(out.bytes);
  result.standardError = toValidUtf8(err.bytes);
  return result;
}

}  // namespace

asio::awaitable<CommandOutput> PosixProcesses::run(std::string program, std::vector<std::string> args) {
  const Started child = startWithPipes(program, args);
  auto executor = co_await asio::this_coro::executor;
  stream_descriptor outPipe(executor, child.out);
  stream_descriptor errPipe(executor, child.err);
  Collected stdoutText;
  Collected stderrText;
  // Both pipes are read at once: a child blocked on a full one would never close the other.
  asio::steady_timer errDone(executor, asio::steady_timer::time_point::max());
  // errDone never expires by itself; it serves as a signal that onErrDone gives by cancelling it.
  bool errFinished = false;
  // Refers to locals of run, which therefore must not finish before this has run. The exception is
  // ignored because drain reports failures through Collected.
  auto onErrDone = [&errFinished, &errDone](std::exception_ptr) {
    errFinished = true;
    errDone.cancel();
  };
  asio::co_spawn(executor, drain(errPipe, stderrText, child.pid), onErrDone);
  co_await drain(outPipe, stdoutText, child.pid);
  // A cancel that came before the wait would wake nothing, and the wait would then last forever;
  // hence the flag.
  if (!errFinished) {
    boost::system::error_code ignored;
    co_await errDone.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  const int code = co_await waitForExit(child.pid);
  co_return outputOf(program, code, stdoutText, stderrText);
}

void PosixProcesses::exitProcess(int code) {
  // Runs no destructors or atexit handlers and need not flush open streams.
  std::_Exit(code);
}

}  // namespace kv::platform
