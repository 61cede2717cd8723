#include "ui/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "util/unicode.hpp"

namespace vorla::ui {
namespace {

// How long to wait after ESC for the rest of an escape sequence before taking it as the key.
constexpr int k_escape_timeout_ms = 50;
constexpr int k_no_timeout = -1;
constexpr int k_timed_out = -1;

AppError io_error(int errno_value) {
  return prompt_failed("IO error: " + errors::os_error_text(errno_value));
}

KeyCode csi_key(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyCode::up;
    case 'B':
      return KeyCode::down;
    case 'C':
      return KeyCode::right;
    case 'D':
      return KeyCode::left;
    case 'H':
      return KeyCode::home;
    case 'F':
      return KeyCode::end;
    case '~':
      if (params == "1" || params == "7") return KeyCode::home;
      if (params == "4" || params == "8") return KeyCode::end;
      if (params == "5") return KeyCode::page_up;
      if (params == "6") return KeyCode::page_down;
      return KeyCode::other;
    default:
      return KeyCode::other;
  }
}

constexpr std::string_view k_show_cursor = "\x1b[?25h";

// The terminal a prompt holds, for the signal handler: a signal that ends the process while the
// terminal is in raw mode with the cursor hidden would otherwise leave it unusable.
struct HeldTerminal {
  int in = -1;
  int out = -1;
  termios saved{};
};
HeldTerminal g_held;
constexpr std::array<int, 4> k_ending_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
std::array<struct sigaction, k_ending_signals.size()> g_previous{};
std::array<bool, k_ending_signals.size()> g_replaced{};

extern "C" void give_back_terminal_and_exit(int signal_number) {
  [[maybe_unused]] const auto written =
      ::write(g_held.out, k_show_cursor.data(), k_show_cursor.size());
  ::tcsetattr(g_held.in, TCSANOW, &g_held.saved);
  ::_exit(128 + signal_number);
}

// A signal the user chose to ignore (nohup) stays ignored.
void hold_terminal(int in, int out, const termios& saved) {
  g_held = HeldTerminal{in, out, saved};
  struct sigaction action {};
  action.sa_handler = give_back_terminal_and_exit;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < k_ending_signals.size(); ++i) {
    g_replaced[i] = false;
    if (::sigaction(k_ending_signals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    g_replaced[i] = ::sigaction(k_ending_signals[i], &action, nullptr) == 0;
  }
}

void release_terminal() {
  for (std::size_t i = 0; i < k_ending_signals.size(); ++i) {
    if (g_replaced[i]) ::sigaction(k_ending_signals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
}

}  // namespace

AppError prompt_failed(std::string_view message) {
  return AppError(ErrorKind::prompt_failed).with_detail("error", message);
}

Result<Terminal> Terminal::open() {
  int in = STDIN_FILENO;
  int out = -1;
  bool owns = false;
  if (::isatty(STDIN_FILENO) == 1) {
    // Draw where the user looks: standard error unless it is redirected away from the terminal.
    out = ::isatty(STDERR_FILENO) == 1 ? STDERR_FILENO : STDIN_FILENO;
  } else {
    in = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return fail(prompt_failed("The input device is not a TTY"));
    out = in;
    owns = true;
  }
  termios saved{};
  if (::tcgetattr(in, &saved) != 0) {
    const int err = errno;
    if (owns) ::close(in);
    if (err == ENOTTY) return fail(prompt_failed("The input device is not a TTY"));
    return fail(io_error(err));
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  hold_terminal(in, out, saved);
  // TCSANOW keeps keys typed before the prompt appeared.
  if (::tcsetattr(in, TCSANOW, &raw) != 0) {
    const int err = errno;
    release_terminal();
    if (owns) ::close(in);
    return fail(io_error(err));
  }
  return Terminal(in, out, owns, saved);
}

Terminal::Terminal(int in_fd, int out_fd, bool owns_fd, const termios& saved)
    : m_in(in_fd), m_out(out_fd), m_owns_fd(owns_fd), m_active(true), m_saved(saved) {}

Terminal::Terminal(Terminal&& other) noexcept
    : m_in(other.m_in),
      m_out(other.m_out),
      m_owns_fd(other.m_owns_fd),
      m_active(other.m_active),
      m_saved(other.m_saved),
      m_pending(std::move(other.m_pending)) {
  other.m_active = false;
  other.m_owns_fd = false;
}

Terminal::~Terminal() {
  if (!m_active) return;
  [[maybe_unused]] const auto written = ::write(m_out, k_show_cursor.data(), k_show_cursor.size());
  ::tcsetattr(m_in, TCSANOW, &m_saved);
  release_terminal();
  if (m_owns_fd) ::close(m_in);
}

Result<int> Terminal::read_byte(int timeout_ms) {
  while (m_pending.empty()) {
    pollfd pfd{m_in, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    if (ready == 0) return k_timed_out;
    char buffer[256];
    const ssize_t n = ::read(m_in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(io_error(errno));
    }
    if (n == 0) return fail(prompt_failed("IO error: the terminal was closed"));
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
  const auto byte = static_cast<unsigned char>(m_pending.front());
  m_pending.erase(0, 1);
  return byte;
}

Result<Key> Terminal::read_key() {
  VORLA_TRY_ASSIGN(const int first, read_byte(k_no_timeout));
  switch (first) {
    case '\r':
    case '\n':
      return Key{KeyCode::enter};
    case 0x7F:
    case 0x08:
      return Key{KeyCode::backspace};
    case 0x03:
      return Key{KeyCode::interrupt};
    case 0x15:
      return Key{KeyCode::clear_line};
    case '\t':
      return Key{KeyCode::tab};
    case 0x1B:
      break;
    default:
      if (first < 0x20) return Key{KeyCode::other};
      if (first < 0x80) return Key{KeyCode::character, static_cast<char32_t>(first)};
      {
        // Gather the rest of a UTF-8 sequence; the lead byte says how long it is.
        std::string bytes(1, static_cast<char>(first));
        const std::size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        while (bytes.size() < need) {
          VORLA_TRY_ASSIGN(const int next, read_byte(k_escape_timeout_ms));
          if (next == k_timed_out) break;
          bytes += static_cast<char>(next);
        }
        const util::Utf8Step step = util::decode_utf8(bytes, 0);
        if (!step.valid || step.length != bytes.size()) return Key{KeyCode::other};
        return Key{KeyCode::character, step.scalar};
      }
  }
  VORLA_TRY_ASSIGN(const int second, read_byte(k_escape_timeout_ms));
  if (second == k_timed_out || second == 0x1B) return Key{KeyCode::escape};
  if (second != '[' && second != 'O') {
    // Alt with a key: the ESC still means cancel; the key is dropped.
    return Key{KeyCode::escape};
  }
  std::string params;
  while (true) {
    VORLA_TRY_ASSIGN(const int next, read_byte(k_escape_timeout_ms));
    if (next == k_timed_out) return Key{KeyCode::other};
    if (next >= 0x40 && next <= 0x7E) return Key{csi_key(params, static_cast<char>(next))};
    if (params.size() < 16) params += static_cast<char>(next);
  }
}

Result<void> Terminal::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(m_out, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::size_t Terminal::columns() const {
  winsize size{};
  if (::ioctl(m_out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (::ioctl(m_in, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace vorla::ui
