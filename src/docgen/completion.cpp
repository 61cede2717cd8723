#include "docgen/completion.hpp"

#include <string_view>

#include <fmt/format.h>

#include "cli/doctor/tools.hpp"
#include "docgen/man_page.hpp"
#include "settings/config_keys.hpp"
#include "util/text.hpp"

namespace vorla::docgen {
namespace {

// Single-quoted for fish, where a backslash escapes a quote or another backslash.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The first sentence of a text, without its full stop: short enough for a completion menu.
std::string summary(std::string_view text) {
  const auto stop = text.find(". ");
  std::string out(text.substr(0, stop));
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string_view kind_word(cli::ValueKind kind) {
  switch (kind) {
    case cli::ValueKind::text:
      return "text";
    case cli::ValueKind::file:
      return "file";
    case cli::ValueKind::directory:
      return "directory";
    case cli::ValueKind::registry:
      return "registry";
    case cli::ValueKind::policy:
      return "policy";
    case cli::ValueKind::command:
      return "command";
    case cli::ValueKind::tool:
      return "tool";
    case cli::ValueKind::config_key:
      return "config_key";
    case cli::ValueKind::assignment:
      return "assignment";
  }
  return "text";
}

// printf lines "word<TAB>description" for a list of pairs.
std::string print_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return ":";
  std::string out = "printf '%s\\t%s\\n'";
  for (const auto& [word, description] : pairs) {
    out += " " + util::shell_quote(word) + " " + util::shell_quote(description);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> option_pairs(const CommandDoc& command,
                                                              const std::vector<OptionDoc>& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& option : list) {
    const std::string description = summary(option_text(command, option));
    for (const auto& spelling : option.spellings()) pairs.emplace_back(spelling, description);
  }
  return pairs;
}

bool is_global(const OptionDoc& option) {
  const std::string name = option.main_name();
  return name != "--help" && name != "--version";
}

std::string subcommands_function(const CommandDoc& root) {
  std::string out = "subcommands() {\n  case $1 in\n";
  std::vector<const CommandDoc*> commands{&root};
  for (const CommandDoc* command : all_commands(root)) commands.push_back(command);
  for (const CommandDoc* command : commands) {
    if (command->commands.empty()) continue;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& sub : command->commands) {
      pairs.emplace_back(sub.name, sub.about.empty() ? summary(command_text(sub)) : sub.about);
    }
    out += "    " + util::shell_quote(command->path_text()) + ") " + print_pairs(pairs) + " ;;\n";
  }
  return out + "  esac\n}\n";
}

std::string options_function(const CommandDoc& root) {
  std::vector<OptionDoc> globals;
  for (const auto& option : root.options) {
    if (is_global(option)) globals.push_back(option);
  }
  std::string out = "globals() {\n  " + print_pairs(option_pairs(root, globals)) + "\n}\n";
  out += "options() {\n  case $1 in\n";
  out += "    '') " + print_pairs(option_pairs(root, root.options)) + " ;;\n";
  for (const CommandDoc* command : all_commands(root)) {
    out += "    " + util::shell_quote(command->path_text()) + ") " +
           print_pairs(option_pairs(*command, command->options)) + "; globals ;;\n";
  }
  return out + "  esac\n}\n";
}

std::string spelling_pattern(const OptionDoc& option) {
  std::string out;
  for (const auto& spelling : option.spellings()) out += (out.empty() ? "" : "|") + spelling;
  return out;
}

std::string value_kind_function(const CommandDoc& root) {
  std::string out = "value_kind() {\n  case $1 in\n";
  for (const CommandDoc* command : all_commands(root)) {
    std::string cases;
    for (const auto& option : command->options) {
      if (!option.takes_value) continue;
      const std::string kind(kind_word(option.kind));
      cases += fmt::format("      {}) echo {}{}; return ;;\n", spelling_pattern(option),
                           option.optional_values ? "multi:" : "", kind);
    }
    if (!cases.empty()) {
      out += "    " + util::shell_quote(command->path_text()) + ")\n      case $2 in\n" + cases +
             "      esac ;;\n";
    }
  }
  out += "  esac\n  case $2 in\n";
  for (const auto& option : root.options) {
    if (!option.takes_value) continue;
    out += fmt::format("    {}) echo {} ;;\n", spelling_pattern(option), kind_word(option.kind));
  }
  return out + "  esac\n}\n";
}

std::string positional_kind_function(const CommandDoc& root) {
  std::string out = "positional_kind() {\n  case $1 in\n";
  for (const CommandDoc* command : all_commands(root)) {
    if (command->positionals.empty()) continue;
    out += "    " + util::shell_quote(command->path_text()) + ")\n";
    for (std::size_t i = 0; i < command->positionals.size(); ++i) {
      const auto& positional = command->positionals[i];
      out += fmt::format("      if [ \"$2\" {} {} ]; then echo {}; return; fi\n",
                         positional.many ? "-ge" : "-eq", i + 1, kind_word(positional.kind));
    }
    out += "      ;;\n";
  }
  return out + "  esac\n}\n";
}

std::string word_list_function(std::string_view name, const std::vector<std::string>& words) {
  std::string out = std::string(name) + "() {\n  printf '%s\\n'";
  for (const auto& word : words) out += " " + util::shell_quote(word);
  return out + "\n}\n";
}

constexpr std::string_view k_engine_body = R"sh(tab=$(printf '\t')
cache_root() {
  case ${XDG_CACHE_HOME:-} in
    /*) printf '%s\n' "$XDG_CACHE_HOME/vorla/registries" ;;
    *) printf '%s\n' "${HOME:-}/.cache/vorla/registries" ;;
  esac
}
# Registry ids: the folders of the cache; pack names: their folders that hold a policy.toml.
registries() {
  root=$(cache_root)
  for d in "$root"/*/; do
    [ -d "$d" ] || continue
    d=${d%/}
    printf '%s\n' "${d##*/}"
  done
}
packs() {
  root=$(cache_root)
  if [ -n "$registry" ] && [ -d "$root/$registry" ]; then
    set -- "$root/$registry"/*/policy.toml
  else
    set -- "$root"/*/*/policy.toml
  fi
  for f in "$@"; do
    [ -f "$f" ] || continue
    d=${f%/policy.toml}
    printf '%s\n' "${d##*/}"
  done | sort -u
}
is_subcommand() {
  subcommands "$1" | while IFS=$tab read -r name rest; do
    [ "$name" = "$2" ] && echo yes
  done
}
emit() {
  case $1 in
    text|'') echo "none|$prefix" ;;
    file) echo "files|$prefix" ;;
    directory) echo "dirs|$prefix" ;;
    registry) echo "words|$prefix"; registries ;;
    policy) echo "words|$prefix"; packs ;;
    command) echo "words|$prefix"; subcommands "$topics" | grep -v "^help$tab" ;;
    tool) echo "words|$prefix"; tools ;;
    config_key) echo "words|$prefix"; config_keys ;;
    assignment) echo "nospace|$prefix"; config_keys | sed 's/$/=/' ;;
    options) echo "words|$prefix"; options "$path" ;;
    subcommands) echo "words|$prefix"; subcommands "$path" ;;
  esac
}

path=''
expect=''
multi=''
registry=''
ended=''
topics=''
npos=0
n=$#
i=0
for w in "$@"; do
  i=$((i + 1))
  [ "$i" -lt "$n" ] || break
  if [ -n "$expect" ]; then
    [ "$expect" = registry ] && registry=$w
    expect=''
    continue
  fi
  if [ -z "$ended" ]; then
    case $w in
      --)
        ended=yes
        continue ;;
      --*=*)
        multi=''
        [ "${w%%=*}" = --registry ] && registry=${w#*=}
        continue ;;
      --*)
        multi=''
        kind=$(value_kind "$path" "$w")
        case $kind in
          multi:*) multi=${kind#multi:} ;;
          ?*) expect=$kind ;;
        esac
        continue ;;
      -?*)
        multi=''
        rest=${w#-?}
        first=${w%"$rest"}
        if [ -n "$(value_kind "$path" "$first")" ]; then
          # A value option first: its value is the rest of the word, or the next word.
          [ -n "$rest" ] || expect=$(value_kind "$path" "$first")
        else
          last=-${w#"${w%?}"}
          kind=$(value_kind "$path" "$last")
          case $kind in
            multi:*) multi=${kind#multi:} ;;
            ?*) expect=$kind ;;
          esac
        fi
        continue ;;
    esac
  fi
  [ -n "$multi" ] && continue
  if [ -z "$ended" ] && [ "$npos" -eq 0 ] && [ -n "$(is_subcommand "$path" "$w")" ]; then
    path=${path:+$path }$w
  else
    npos=$((npos + 1))
    topics=${topics:+$topics }$w
  fi
done
cur=$w
[ "$n" -gt 0 ] || cur=''
prefix=''

if [ -n "$expect" ]; then
  emit "$expect"
elif [ -z "$ended" ] && case $cur in --*=*) true ;; *) false ;; esac; then
  prefix="${cur%%=*}="
  kind=$(value_kind "$path" "${cur%%=*}")
  emit "${kind#multi:}"
elif [ -z "$ended" ] && case $cur in -*) true ;; *) false ;; esac; then
  emit options
elif [ -n "$multi" ]; then
  emit "$multi"
elif [ -z "$ended" ] && [ "$npos" -eq 0 ] && [ -n "$(subcommands "$path")" ]; then
  emit subcommands
else
  emit "$(positional_kind "$path" $((npos + 1)))"
fi
)sh";

}  // namespace

std::string completion_engine(const CommandDoc& root) {
  std::vector<std::string> tools;
  for (const auto& tool : cli::doctor::k_tools) tools.emplace_back(tool.name);
  const std::vector<std::string> keys{std::string(settings::k_key_default_registry),
                                      std::string(settings::k_key_default_non_interactive)};
  std::string out =
      "# vorla's completion engine, generated from its command-line grammar: it prints what fits\n"
      "# the last of its arguments, the others being the words before it.\n";
  out += subcommands_function(root);
  out += options_function(root);
  out += value_kind_function(root);
  out += positional_kind_function(root);
  out += word_list_function("tools", tools);
  out += word_list_function("config_keys", keys);
  out += k_engine_body;
  return out;
}

std::string bash_completion(const CommandDoc& root) {
  return "# bash completion for vorla; generated from its command-line grammar.\n"
         "_vorla_engine=" +
         util::shell_quote(completion_engine(root)) + R"sh(

_vorla() {
  local cur prev words cword split
  _init_completion -s -n : || return
  local -a lines candidates
  mapfile -t lines < <(sh -c "$_vorla_engine" vorla "${words[@]:1:cword-1}" "${words[cword]}" 2>/dev/null)
  local mode=${lines[0]%%|*} line
  case $mode in
    files) _filedir ;;
    dirs) _filedir -d ;;
    words | nospace)
      for line in "${lines[@]:1}"; do candidates+=("${line%%$'\t'*}"); done
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "${candidates[*]}" -- "$cur"))
      [[ $mode == nospace ]] && compopt -o nospace
      __ltrim_colon_completions "$cur"
      ;;
  esac
}
complete -F _vorla vorla
)sh";
}

std::string zsh_completion(const CommandDoc& root) {
  return "#compdef vorla\n# zsh completion for vorla; generated from its command-line grammar.\n"
         "local engine=" +
         util::shell_quote(completion_engine(root)) + R"sh(
local -a lines specs options
local line word
lines=("${(@f)$(sh -c "$engine" vorla "${(@)words[2,CURRENT]}" 2>/dev/null)}")
local mode=${lines[1]%%|*} prefix=${lines[1]#*|}
[[ -n $prefix ]] && compset -P '*='
case $mode in
  files) _files ;;
  dirs) _files -/ ;;
  words|nospace)
    for line in "${(@)lines[2,-1]}"; do
      [[ -n $line ]] || continue
      word=${line%%$'\t'*}
      if [[ $line == *$'\t'* ]]; then
        specs+=("${word//:/\\:}:${line#*$'\t'}")
      else
        specs+=("${word//:/\\:}")
      fi
    done
    [[ $mode == nospace ]] && options=(-S '')
    _describe 'value' specs "${(@)options}"
    ;;
esac
)sh";
}

std::string fish_completion(const CommandDoc& root) {
  return "# fish completion for vorla; generated from its command-line grammar.\n"
         "set -g __vorla_engine " +
         fish_quote(completion_engine(root)) + R"sh(

function __vorla_complete
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cur (commandline -ct)
    set -l lines (sh -c $__vorla_engine vorla $tokens $cur 2>/dev/null)
    set -l head (string split -m 1 '|' -- $lines[1])
    set -e lines[1]
    set -l mode $head[1]
    set -l prefix $head[2]
    set -l partial (string sub -s (math (string length -- "$prefix") + 1) -- $cur)
    switch $mode
        case files
            for p in (__fish_complete_path $partial)
                printf '%s%s\n' $prefix $p
            end
        case dirs
            for p in (__fish_complete_directories $partial)
                printf '%s%s\n' $prefix $p
            end
        case words nospace
            for line in $lines
                printf '%s%s\n' $prefix $line
            end
    end
end

complete -c vorla -f -a '(__vorla_complete)'
)sh";
}

}  // namespace vorla::docgen
