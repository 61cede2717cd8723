#pragma once

// A real pseudo-terminal for prompt tests. The child runs in its own session with the terminal's
// slave side as its standard streams and controlling terminal; the test types keys into the
// master side and reads back everything the child drew.
//
//   auto child = PtyProcess::start([] { ...ask something...; return 0; });
//   ASSERT_TRUE(child.expect("? Continue?"));
//   child.send(keys::enter);
//   EXPECT_EQ(child.wait(), 0);

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_binary.hpp"

namespace vorla::test {

/// Byte sequences of the keys the prompts understand, as a terminal sends them.
namespace keys {
inline constexpr std::string_view enter = "\r";
inline constexpr std::string_view escape = "\x1b";
inline constexpr std::string_view ctrl_c = "\x03";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view up = "\x1b[A";
inline constexpr std::string_view down = "\x1b[B";
}  // namespace keys

/// The terminal's size in character cells.
struct PtySize {
  unsigned short rows = 24;
  unsigned short columns = 80;
};

/// A child process attached to a new pseudo-terminal. Destroying it kills a child that is still
/// running, so a failed expectation never leaves a process behind.
class PtyProcess {
 public:
  /// Forks a child that runs `body` and exits with its return value (stdout/stderr flushed).
  static PtyProcess start(const std::function<int()>& body, PtySize size = {});
  /// Starts `program` with `args` in the child; `options` as for run_binary (cwd, env changes).
  static PtyProcess spawn(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const RunOptions& options = {},
                          PtySize size = {});

  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  /// Types the bytes into the terminal.
  void send(std::string_view bytes);
  /// Closes the master side, as when a terminal window is shut; the child sees a hang-up.
  void close_terminal();
  /// Sends a signal to the child.
  void signal(int signal_number);
  /// The terminal's settings as `stty -a` prints them (also after the child ended: the test keeps
  /// the terminal open until it is destroyed or closed).
  std::string terminal_settings() const;
  /// Reads output until `text` appears after the end of the previous match (so repeated prompts
  /// can be awaited one by one); false when the time runs out or the child closed the terminal.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Reads until the child has exited and returns its status (128 + signal when killed); -1 when
  /// it does not end in time (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// Everything the child wrote to the terminal so far, escape sequences included.
  const std::string& output() const { return m_output; }
  /// The output without escape sequences and carriage returns.
  std::string plain_output() const;

 private:
  PtyProcess(pid_t pid, int master) : m_pid(pid), m_master(master) {}
  // Reads what is available within the timeout; false once the terminal is closed.
  bool read_some(std::chrono::milliseconds timeout);

  pid_t m_pid = -1;
  int m_master = -1;
  int m_status = -1;
  bool m_hung_up = false;  // the child side is closed; the master stays open for inspection
  std::string m_output;
  std::size_t m_matched_until = 0;
};

/// The text without CSI/OSC escape sequences and carriage returns.
std::string strip_escapes(std::string_view text);

}  // namespace vorla::test
