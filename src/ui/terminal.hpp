#pragma once

// The terminal the prompts talk to: standard input when it is a terminal, otherwise the
// controlling terminal. Raw mode lasts exactly as long as the Terminal object.

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vorla::ui {

/// What a key press means to the prompts.
enum class KeyCode {
  character,  ///< a printable scalar value, in Key::scalar
  enter,
  backspace,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  tab,
  escape,
  interrupt,   ///< Ctrl-C
  clear_line,  ///< Ctrl-U
  other,       ///< anything the prompts ignore
};

/// One decoded key press.
struct Key {
  KeyCode code = KeyCode::other;
  char32_t scalar = 0;
};

/// A terminal in raw mode (no echo, no line buffering, Ctrl-C delivered as a key); restores the
/// saved mode and shows the cursor again when destroyed, whatever the outcome. While it exists,
/// SIGTERM, SIGHUP, SIGINT and SIGQUIT (unless ignored) do the same and end the process with
/// status 128 + the signal number.
class Terminal {
 public:
  /// Opens the terminal and enters raw mode; PromptFailed "The input device is not a TTY" when
  /// there is none, "IO error: {cause}" when its mode cannot be changed.
  static Result<Terminal> open();

  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  /// Waits for and decodes the next key press; PromptFailed "IO error: …" on a failed read or
  /// when the terminal is closed.
  Result<Key> read_key();

  /// Writes all of the text; PromptFailed "IO error: …" on failure.
  Result<void> write(std::string_view text);

  /// The terminal's column count, 80 when it cannot be asked.
  std::size_t columns() const;

 private:
  Terminal(int in_fd, int out_fd, bool owns_fd, const termios& saved);
  Result<int> read_byte(int timeout_ms);

  int m_in = -1;
  int m_out = -1;
  bool m_owns_fd = false;
  bool m_active = false;
  termios m_saved{};
  std::string m_pending;
};

/// The PromptFailed error carrying the prompt library's message.
AppError prompt_failed(std::string_view message);

}  // namespace vorla::ui
