#include "ui/ui.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "ui/console.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::ui {
namespace {

constexpr std::string_view k_bold = "\x1b[1m";
constexpr std::string_view k_dim = "\x1b[2m";
constexpr std::string_view k_red = "\x1b[31m";
constexpr std::string_view k_green = "\x1b[32m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_cyan = "\x1b[36m";
constexpr std::string_view k_reset = "\x1b[0m";

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

enum class Stream { out, err };

// Every text a command hands the renderer may come from a pack, a registry or git, so it is made
// safe here, before the renderer adds escape sequences of its own.
std::string safe(std::string_view text) {
  return util::escape_controls(text, util::KeptControls::line_feed_and_tab);
}

std::vector<std::string> safe_cells(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) out.push_back(util::escape_controls(cell));
  return out;
}

struct Printer {
  const Ui& ui;

  bool allows(Level threshold) const { return ui.mode != Mode::json && ui.level >= threshold; }

  std::string style(std::string_view sgr, std::string_view text) const {
    if (ui.mode != Mode::human || !ui.styled()) return std::string(text);
    return fmt::format("{}{}{}", sgr, text, k_reset);
  }

  // Status lines carry their marker only in human mode.
  std::string marked(std::string_view sgr, std::string_view marker, std::string_view text) const {
    if (ui.mode != Mode::human) return std::string(text);
    return fmt::format("{} {}", style(sgr, marker), text);
  }

  void write(Stream stream, std::string_view text) const {
    std::ostream* os = stream == Stream::out ? ui.output.out : ui.output.err;
    if (os == nullptr) {
      write_std(stream == Stream::out ? StdStream::out : StdStream::err, text);
      return;
    }
    os->write(text.data(), static_cast<std::streamsize>(text.size()));
    os->flush();
  }

  void line(Stream stream, std::string_view text) const {
    std::string buffer(text);
    buffer += '\n';
    write(stream, buffer);
  }
};

std::string rule(const std::vector<std::size_t>& widths, std::string_view left,
                 std::string_view middle, std::string_view right) {
  std::string out(left);
  for (std::size_t j = 0; j < widths.size(); ++j) {
    if (j > 0) out += middle;
    for (std::size_t k = 0; k < widths[j] + 2; ++k) out += "\u2500";
  }
  out += right;
  out += '\n';
  return out;
}

}  // namespace

bool decide_styling(bool stdout_is_terminal, std::optional<std::string_view> no_color,
                    std::optional<std::string_view> term, std::optional<std::string_view> clicolor,
                    std::optional<std::string_view> clicolor_force) {
  if (clicolor_force && *clicolor_force != "0") return true;
  return stdout_is_terminal && !no_color && term && *term != "dumb" &&
         (!clicolor || *clicolor != "0");
}

bool process_styling() {
  static const bool styled = decide_styling(::isatty(STDOUT_FILENO) == 1, env("NO_COLOR"),
                                            env("TERM"), env("CLICOLOR"), env("CLICOLOR_FORCE"));
  return styled;
}

bool Ui::styled() const {
  switch (output.styling) {
    case Styling::on:
      return true;
    case Styling::off:
      return false;
    case Styling::automatic:
      break;
  }
  return process_styling();
}

Level level_from_counts(std::uint8_t verbose, std::uint8_t quiet) {
  const int d = static_cast<int>(verbose) - static_cast<int>(quiet);
  if (d <= -2) return Level::silent;
  if (d == -1) return Level::quiet;
  if (d == 0) return Level::normal;
  if (d == 1) return Level::verbose;
  return Level::debug;
}

Ui make_ui(const UiFlags& flags, Output output) {
  Ui ui;
  ui.mode = flags.json ? Mode::json : (flags.ci ? Mode::plain : Mode::human);
  ui.interactive = !flags.ci && !flags.non_interactive;
  ui.level = level_from_counts(flags.verbose, flags.quiet);
  ui.output = output;
  return ui;
}

void Ui::heading(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::normal)) p.line(Stream::out, p.style(k_bold, safe(text)));
}

void Ui::info(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::normal)) p.line(Stream::out, p.style(k_cyan, safe(text)));
}

void Ui::key_value(std::string_view key, std::string_view value) const {
  const Printer p{*this};
  if (p.allows(Level::normal))
    p.line(Stream::out, fmt::format("{}: {}", p.style(k_dim, safe(key)), safe(value)));
}

void Ui::key_value(std::string_view key, const std::filesystem::path& value) const {
  key_value(key, std::string_view(errors::display_path(value)));
}

void Ui::bullet(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::normal)) p.line(Stream::out, fmt::format("- {}", safe(text)));
}

void Ui::record(std::string_view title, const std::vector<Field>& fields) const {
  const Printer p{*this};
  if (!p.allows(Level::normal)) return;
  std::string out = fmt::format("- {}\n", safe(title));
  for (const auto& [key, value] : fields) {
    out += fmt::format("  {}: {}\n", p.style(k_dim, safe(key)), safe(value));
  }
  p.write(Stream::out, out);
}

void Ui::table(const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows) const {
  const Printer p{*this};
  if (!p.allows(Level::normal)) return;
  const std::vector<std::string> shown_headers = safe_cells(headers);
  std::vector<std::vector<std::string>> shown_rows;
  shown_rows.reserve(rows.size());
  for (const auto& row : rows) shown_rows.push_back(safe_cells(row));
  p.write(Stream::out, mode == Mode::human ? boxed_table(shown_headers, shown_rows)
                                           : plain_table(shown_headers, shown_rows));
}

void Ui::blank_line() const {
  const Printer p{*this};
  if (p.allows(Level::normal)) p.line(Stream::out, "");
}

void Ui::success(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::quiet)) p.line(Stream::out, p.marked(k_green, "\u2714", safe(text)));
}

void Ui::warning(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::quiet)) p.line(Stream::err, p.marked(k_yellow, "!", safe(text)));
}

void Ui::failure_line(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::quiet)) p.line(Stream::err, p.marked(k_red, "x", safe(text)));
}

void Ui::step(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::verbose)) p.line(Stream::out, p.marked(k_dim, "\u203A", safe(text)));
}

void Ui::trace(std::string_view text) const {
  const Printer p{*this};
  if (p.allows(Level::debug)) p.line(Stream::out, p.marked(k_dim, "\u00B7", safe(text)));
}

void Ui::raw(std::string_view text) const { Printer{*this}.line(Stream::out, safe(text)); }

WidthClass width_class_for_columns(std::optional<unsigned> columns) {
  if (!columns) return WidthClass::narrow;
  if (*columns >= 120) return WidthClass::wide;
  if (*columns >= 100) return WidthClass::medium;
  return WidthClass::narrow;
}

std::optional<unsigned> terminal_columns() {
  winsize size{};
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  const bool ok = ::ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
  ::close(tty);
  if (!ok) return std::nullopt;
  return size.ws_col;
}

WidthClass Ui::width_class() const {
  if (mode != Mode::human) return WidthClass::wide;
  return width_class_for_columns(terminal_columns());
}

std::string Ui::truncate(std::string_view text, std::size_t max) const {
  return util::truncate_scalars(text, max);
}

std::string Ui::format_timestamp(std::string_view text) const {
  if (mode != Mode::human) return std::string(text);
  if (auto shown = epoch_text_to_utc(text)) return std::move(*shown);
  return std::string(text);
}

std::optional<std::string> epoch_text_to_utc(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side so that the most negative value still fits.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }

  using namespace std::chrono;
  constexpr std::int64_t k_day = 86400;
  const std::int64_t first_day = sys_days(year(-32767) / January / 1).time_since_epoch().count();
  const std::int64_t last_day = sys_days(year(32767) / December / 31).time_since_epoch().count();
  std::int64_t day = value / k_day;
  std::int64_t second = value % k_day;
  if (second < 0) {
    second += k_day;
    --day;
  }
  if (day < first_day || day > last_day) return "1970-01-01 00:00:00 UTC";
  const year_month_day date{sys_days(days(day))};
  const int y = static_cast<int>(date.year());
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y < 0 ? "-" : "", y < 0 ? -y : y,
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     second / 3600, second / 60 % 60, second % 60);
}

std::string plain_table(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  if (headers.empty()) return {};
  std::vector<std::size_t> widths;
  for (const auto& h : headers) widths.push_back(h.size());
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j < widths.size()) {
        widths[j] = std::max(widths[j], row[j].size());
      } else {
        widths.push_back(row[j].size());
      }
    }
  }
  std::string out;
  const auto emit = [&](const std::vector<std::string>& cells) {
    for (std::size_t j = 0; j < cells.size(); ++j) {
      if (j > 0) out += "  ";
      out += cells[j];
      const std::size_t count = util::scalar_count(cells[j]);
      if (count < widths[j]) out.append(widths[j] - count, ' ');
    }
    out += '\n';
  };
  emit(headers);
  for (const auto& row : rows) emit(row);
  return out;
}

std::string boxed_table(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  if (headers.empty()) return {};
  std::size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::size_t> widths(columns, 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t j = 0; j < cells.size(); ++j) {
      widths[j] = std::max(widths[j], util::display_width(cells[j]));
    }
  };
  measure(headers);
  for (const auto& row : rows) measure(row);

  std::string out;
  const auto emit = [&](const std::vector<std::string>& cells) {
    out += "\u2502";
    for (std::size_t j = 0; j < columns; ++j) {
      const std::string_view cell = j < cells.size() ? std::string_view(cells[j]) : "";
      out += ' ';
      out += cell;
      out.append(widths[j] - util::display_width(cell) + 1, ' ');
      out += "\u2502";
    }
    out += '\n';
  };
  out += rule(widths, "\u250C", "\u252C", "\u2510");
  emit(headers);
  for (const auto& row : rows) {
    out += rule(widths, "\u251C", "\u253C", "\u2524");
    emit(row);
  }
  out += rule(widths, "\u2514", "\u2534", "\u2518");
  return out;
}

}  // namespace vorla::ui
