#include "ui/prompt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/fuzzy.hpp"
#include "ui/terminal.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::ui {
namespace {

constexpr std::size_t k_visible_options = 7;
constexpr std::string_view k_select_help = "\u2191\u2193 to move, enter to select, type to filter";
constexpr std::string_view k_invalid_answer =
    "Invalid answer, try typing 'y' for yes or 'n' for no";
constexpr std::string_view k_hide_cursor = "\x1b[?25l";

// A line of a frame: its text without escapes (for measuring) and how to show it.
struct Line {
  std::string text;
  std::string_view sgr;  // empty for unstyled
};

// Draws successive frames of one prompt in place. Lines are cut to the terminal width so that
// nothing wraps and the cursor arithmetic stays exact.
class Screen {
 public:
  Screen(Terminal& terminal, bool styled) : m_terminal(terminal), m_styled(styled) {}

  // Replaces the previous frame; the cursor ends on row `cursor_row` after that row's text.
  Result<void> draw(const std::vector<Line>& lines, std::size_t cursor_row) {
    const std::size_t width = std::max<std::size_t>(m_terminal.columns(), 2) - 1;
    std::string out = erase_sequence();
    std::vector<std::size_t> shown_widths;
    for (std::size_t r = 0; r < lines.size(); ++r) {
      if (r > 0) out += "\r\n";
      const std::string shown = cut_to_width(shown_form(lines[r].text), width);
      shown_widths.push_back(util::display_width(shown));
      out += style(lines[r].sgr, shown);
    }
    const std::size_t up = lines.size() - 1 - cursor_row;
    if (up > 0) out += fmt::format("\x1b[{}A", up);
    out += '\r';
    if (shown_widths[cursor_row] > 0) out += fmt::format("\x1b[{}C", shown_widths[cursor_row]);
    m_cursor_row = cursor_row;
    return m_terminal.write(out);
  }

  // Replaces the frame with the one line that stays on screen after the prompt.
  Result<void> finish(std::string_view message, std::string_view answer) {
    std::string out = erase_sequence();
    out += style("\x1b[1m", shown_form(message));
    if (!answer.empty()) out += " " + style("\x1b[36m", shown_form(answer));
    out += "\r\n";
    m_cursor_row = 0;
    return m_terminal.write(out);
  }

  std::string style(std::string_view sgr, std::string_view text) const {
    if (!m_styled || sgr.empty()) return std::string(text);
    return fmt::format("{}{}\x1b[0m", sgr, text);
  }

 private:
  std::string erase_sequence() const {
    std::string out;
    if (m_cursor_row > 0) out += fmt::format("\x1b[{}A", m_cursor_row);
    out += "\r\x1b[J";
    return out;
  }

  // Questions and options name specs and packs, so every line is made safe for the terminal;
  // a line feed or tab would also break the cursor arithmetic.
  static std::string shown_form(std::string_view text) { return util::escape_controls(text); }

  static std::string cut_to_width(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
      const util::Utf8Step step = util::decode_utf8(text, i);
      const std::size_t w = util::scalar_display_width(step.scalar);
      if (used + w > width) break;
      used += w;
      out.append(text.substr(i, step.length));
      i += step.length;
    }
    return out;
  }

  Terminal& m_terminal;
  bool m_styled;
  std::size_t m_cursor_row = 0;
};

// Editable answer text: typed scalars appended, backspace removes the last one.
struct LineInput {
  std::string value;

  // Applies an editing key; returns whether it was one.
  bool edit(const Key& key) {
    switch (key.code) {
      case KeyCode::character:
        util::append_utf8(value, key.scalar);
        return true;
      case KeyCode::backspace:
        if (!value.empty()) {
          std::size_t start = value.size() - 1;
          while (start > 0 && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
          value.erase(start);
        }
        return true;
      case KeyCode::clear_line:
        value.clear();
        return true;
      default:
        return false;
    }
  }
};

bool is_cancel(const Key& key) {
  return key.code == KeyCode::escape || key.code == KeyCode::interrupt;
}

// The cancellation error, unless clearing the prompt failed first.
std::unexpected<AppError> finish_cancelled(Screen& screen, std::string_view shown) {
  if (auto done = screen.finish(shown, "(cancelled)"); !done) return std::unexpected(done.error());
  return fail(ErrorKind::operation_cancelled);
}

std::string question(std::string_view message) { return fmt::format("? {}", message); }

Result<std::string> run_select(const Ui& ui, std::string_view message,
                               const std::vector<std::string>& options,
                               const std::optional<std::string>& help) {
  VORLA_TRY_ASSIGN(Terminal terminal, Terminal::open());
  VORLA_TRY(terminal.write(k_hide_cursor));
  Screen screen(terminal, ui.styled());
  LineInput filter;
  std::vector<std::size_t> matches = filter_options("", options);
  std::size_t cursor = 0;
  std::size_t scroll = 0;
  while (true) {
    std::vector<Line> lines;
    lines.push_back({fmt::format("{} {}", question(message), filter.value), {}});
    if (matches.empty()) {
      lines.push_back({"  No matching option", "\x1b[2m"});
    }
    const std::size_t visible = std::min(matches.size(), k_visible_options);
    for (std::size_t r = scroll; r < scroll + visible; ++r) {
      const bool current = r == cursor;
      lines.push_back({fmt::format("{} {}", current ? ">" : " ", options[matches[r]]),
                       current ? "\x1b[36m" : ""});
    }
    if (help) lines.push_back({fmt::format("[{}]", *help), "\x1b[2m"});
    lines.push_back({fmt::format("[{}]", k_select_help), "\x1b[2m"});
    VORLA_TRY(screen.draw(lines, lines.size() - 1));

    VORLA_TRY_ASSIGN(const Key key, terminal.read_key());
    if (is_cancel(key)) return finish_cancelled(screen, question(message));
    const std::size_t count = matches.size();
    switch (key.code) {
      case KeyCode::enter:
        if (count > 0) {
          const std::string& chosen = options[matches[cursor]];
          VORLA_TRY(screen.finish(question(message), chosen));
          return chosen;
        }
        break;
      case KeyCode::up:
        if (count > 0) cursor = cursor == 0 ? count - 1 : cursor - 1;
        break;
      case KeyCode::down:
      case KeyCode::tab:
        if (count > 0) cursor = cursor + 1 == count ? 0 : cursor + 1;
        break;
      case KeyCode::page_up:
        cursor = cursor >= k_visible_options ? cursor - k_visible_options : 0;
        break;
      case KeyCode::page_down:
        if (count > 0) cursor = std::min(cursor + k_visible_options, count - 1);
        break;
      case KeyCode::home:
        cursor = 0;
        break;
      case KeyCode::end:
        if (count > 0) cursor = count - 1;
        break;
      default:
        if (filter.edit(key)) {
          matches = filter_options(filter.value, options);
          cursor = 0;
          scroll = 0;
        }
        break;
    }
    // Keep the cursor inside the visible window.
    if (cursor < scroll) scroll = cursor;
    if (cursor >= scroll + k_visible_options) scroll = cursor + 1 - k_visible_options;
  }
}

Result<std::string> run_text(const Ui& ui, std::string_view message,
                             const std::optional<std::string>& default_value,
                             const std::optional<std::string>& help) {
  VORLA_TRY_ASSIGN(Terminal terminal, Terminal::open());
  Screen screen(terminal, ui.styled());
  const std::string prefix = default_value
                                 ? fmt::format("{} ({}) ", question(message), *default_value)
                                 : fmt::format("{} ", question(message));
  LineInput input;
  while (true) {
    std::vector<Line> lines{{prefix + input.value, {}}};
    if (help) lines.push_back({fmt::format("[{}]", *help), "\x1b[2m"});
    VORLA_TRY(screen.draw(lines, 0));
    VORLA_TRY_ASSIGN(const Key key, terminal.read_key());
    if (is_cancel(key)) return finish_cancelled(screen, question(message));
    if (key.code == KeyCode::enter) {
      std::string answer = input.value.empty() && default_value ? *default_value : input.value;
      VORLA_TRY(screen.finish(question(message), answer));
      return answer;
    }
    input.edit(key);
  }
}

Result<bool> run_confirm(const Ui& ui, std::string_view message, bool default_answer,
                         const std::optional<std::string>& help) {
  VORLA_TRY_ASSIGN(Terminal terminal, Terminal::open());
  Screen screen(terminal, ui.styled());
  const std::string prefix =
      fmt::format("{} {} ", question(message), default_answer ? "(Y/n)" : "(y/N)");
  LineInput input;
  bool invalid = false;
  while (true) {
    std::vector<Line> lines{{prefix + input.value, {}}};
    if (invalid) lines.push_back({fmt::format("# {}", k_invalid_answer), "\x1b[31m"});
    if (help) lines.push_back({fmt::format("[{}]", *help), "\x1b[2m"});
    VORLA_TRY(screen.draw(lines, 0));
    VORLA_TRY_ASSIGN(const Key key, terminal.read_key());
    if (is_cancel(key)) return finish_cancelled(screen, question(message));
    if (key.code != KeyCode::enter) {
      input.edit(key);
      continue;
    }
    std::optional<bool> answer;
    const std::string_view typed = input.value;
    if (typed.empty()) {
      answer = default_answer;
    } else if (util::iequals_ascii(typed, "y") || util::iequals_ascii(typed, "yes")) {
      answer = true;
    } else if (util::iequals_ascii(typed, "n") || util::iequals_ascii(typed, "no")) {
      answer = false;
    }
    if (answer) {
      VORLA_TRY(screen.finish(question(message), *answer ? "Yes" : "No"));
      return *answer;
    }
    invalid = true;
    input.value.clear();
  }
}

}  // namespace

Result<std::string> select(const Ui& ui, std::string_view message, std::vector<std::string> options,
                           std::optional<std::string> help) {
  if (!ui.interactive) {
    return fail(AppError(ErrorKind::interactive_input_required)
                    .with_detail("prompt", message)
                    .with_detail("reason", "non-interactive mode"));
  }
  if (options.empty()) {
    return fail(AppError(ErrorKind::interactive_input_required)
                    .with_detail("reason", "no options available")
                    .with_detail("prompt", message));
  }
  return run_select(ui, message, options, help);
}

Result<std::string> text(const Ui& ui, std::string_view message,
                         std::optional<std::string> default_value,
                         std::optional<std::string> help) {
  if (!ui.interactive) {
    return fail(AppError(ErrorKind::interactive_input_required).with_detail("prompt", message));
  }
  return run_text(ui, message, default_value, help);
}

Result<bool> confirm(const Ui& ui, std::string_view message, AssumeYes assume_yes) {
  return confirm_default(ui, message, false, assume_yes);
}

Result<bool> confirm_default(const Ui& ui, std::string_view message, bool default_answer,
                             AssumeYes assume_yes, std::optional<std::string> help) {
  if (assume_yes == AssumeYes::yes) return true;
  if (!ui.interactive) return default_answer;
  return run_confirm(ui, message, default_answer, help);
}

}  // namespace vorla::ui
