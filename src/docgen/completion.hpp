#pragma once

// Shell completion for bash, zsh and fish. One engine, a POSIX sh script generated from the
// grammar, decides what fits at the cursor; each shell's script embeds it and only turns its
// answer into that shell's completions. Registry ids and pack names are read from the folders of
// the user's cache, never by running git.
//
// The engine takes the words after the program name, the last being the word under the cursor,
// and prints a first line "{mode}|{prefix}", mode being words, nospace, files, dirs or none and
// prefix the text (such as "--registry=") that stays in front of every candidate, then one
// candidate per line, a tab separating an optional description.

#include <string>

#include "docgen/grammar_doc.hpp"

namespace vorla::docgen {

/// The engine script for the grammar `root`.
std::string completion_engine(const CommandDoc& root);

/// The bash completion script (needs the bash-completion package's helpers).
std::string bash_completion(const CommandDoc& root);

/// The zsh completion function file `_vorla`.
std::string zsh_completion(const CommandDoc& root);

/// The fish completion script.
std::string fish_completion(const CommandDoc& root);

}  // namespace vorla::docgen
