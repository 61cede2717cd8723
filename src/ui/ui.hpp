#pragma once

// The output renderer: every line a command prints goes through a Ui, which decides from the
// verbosity level and the output mode whether it is printed, on which stream and how it is styled.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla::ui {

/// Output mode: styled for people, unstyled text, or silent except for raw lines.
enum class Mode : std::uint8_t { human, plain, json };

/// Verbosity level; each printing operation has a threshold on it.
enum class Level : std::uint8_t { silent, quiet, normal, verbose, debug };

/// Terminal width class chosen by the listing commands.
enum class WidthClass : std::uint8_t { wide, medium, narrow };

/// Whether escape sequences are written; `automatic` uses the once-per-process decision.
enum class Styling : std::uint8_t { automatic, on, off };

/// Where a Ui writes. Null streams mean the process's standard output and standard error.
struct Output {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  Styling styling = Styling::automatic;
};

/// The global flags a Ui is built from.
struct UiFlags {
  bool ci = false;
  bool json = false;
  bool non_interactive = false;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
};

/// One (key, value) field of a record.
using Field = std::pair<std::string, std::string>;

/// The output renderer; three small values plus where to print, copied freely.
struct Ui {
  bool interactive = true;
  Mode mode = Mode::human;
  Level level = Level::normal;
  Output output;

  /// Bold heading line (normal, stdout).
  void heading(std::string_view text) const;
  /// Informational line, cyan in human mode (normal, stdout).
  void info(std::string_view text) const;
  /// "{key}: {value}" with a dim key in human mode (normal, stdout).
  void key_value(std::string_view key, std::string_view value) const;
  /// "{key}: {value}" with the path in its display form (normal, stdout).
  void key_value(std::string_view key, const std::filesystem::path& value) const;
  /// Disambiguates literals, which would otherwise convert to a path.
  void key_value(std::string_view key, const char* value) const {
    key_value(key, std::string_view(value));
  }
  /// Disambiguates strings, which would otherwise convert to a path.
  void key_value(std::string_view key, const std::string& value) const {
    key_value(key, std::string_view(value));
  }
  /// "- {text}" (normal, stdout).
  void bullet(std::string_view text) const;
  /// "- {title}" then "  {key}: {value}" per field (normal, stdout).
  void record(std::string_view title, const std::vector<Field>& fields) const;
  /// Boxed grid in human mode, aligned columns otherwise (normal, stdout).
  void table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows) const;
  /// An empty line (normal, stdout).
  void blank_line() const;
  /// "✔ {text}", green marker in human mode (quiet, stdout).
  void success(std::string_view text) const;
  /// "! {text}", yellow marker in human mode (quiet, stderr).
  void warning(std::string_view text) const;
  /// "x {text}", red marker in human mode (quiet, stderr).
  void failure_line(std::string_view text) const;
  /// "› {text}", dim marker in human mode (verbose, stdout).
  void step(std::string_view text) const;
  /// "· {text}", dim marker in human mode (debug, stdout).
  void trace(std::string_view text) const;
  /// The text as is, in every mode and at every level (stdout).
  void raw(std::string_view text) const;

  /// wide outside human mode; in human mode by the terminal's column count (narrow if unknown).
  WidthClass width_class() const;
  /// The text cut to `max` Unicode scalar values, the last one replaced by "…" when cut.
  std::string truncate(std::string_view text, std::size_t max) const;
  /// In human mode, epoch seconds shown as "%Y-%m-%d %H:%M:%S UTC"; any other text unchanged.
  std::string format_timestamp(std::string_view text) const;

  /// Whether this Ui writes escape sequences (resolves `automatic`).
  bool styled() const;
};

/// Builds a Ui from the global flags: mode from --ci/--json, interactive unless --ci or
/// --non-interactive, level from verbose − quiet.
Ui make_ui(const UiFlags& flags, Output output = {});

/// The level for verbose − quiet: ≤ −2 silent, −1 quiet, 0 normal, 1 verbose, ≥ 2 debug.
Level level_from_counts(std::uint8_t verbose, std::uint8_t quiet);

/// The once-per-process styling decision for standard output (computed on first use).
bool process_styling();

/// The styling rule itself, for a given terminal state and environment lookup.
bool decide_styling(bool stdout_is_terminal, std::optional<std::string_view> no_color,
                    std::optional<std::string_view> term, std::optional<std::string_view> clicolor,
                    std::optional<std::string_view> clicolor_force);

/// The width class for a column count (nullopt = size unknown) in human mode.
WidthClass width_class_for_columns(std::optional<unsigned> columns);

/// The terminal's column count: stdout, stderr, stdin, then the controlling terminal.
std::optional<unsigned> terminal_columns();

/// Epoch-seconds text as "%Y-%m-%d %H:%M:%S UTC", or nullopt when it is not a decimal number that
/// fits in 64 bits; instants the calendar cannot show give "1970-01-01 00:00:00 UTC".
std::optional<std::string> epoch_text_to_utc(std::string_view text);

/// The plain-mode table: byte-width columns, two blanks apart, trailing padding kept.
std::string plain_table(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);
/// The human-mode table: a light box-drawing grid sized by display width.
std::string boxed_table(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

}  // namespace vorla::ui
