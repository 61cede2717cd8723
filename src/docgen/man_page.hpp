#pragma once

// The manual page vorla(1), in roff: the commands and options come from the grammar, the prose for
// each of them from one table of texts here, the exit statuses from the error table.

#include <string>
#include <vector>

#include "docgen/grammar_doc.hpp"

namespace vorla::docgen {

/// Where the installed documents live, as the manual names them.
struct InstalledDocs {
  std::string doc_dir;     ///< the guides and the example registry
  std::string schema_dir;  ///< the JSON Schemas
};

/// The whole manual page for the grammar `root`.
std::string man_page(const CommandDoc& root, const InstalledDocs& docs);

/// The manual's text for a command ("registry add"), empty when it has none.
std::string command_text(const CommandDoc& command);

/// The manual's text for an option or positional of `command`, empty when it has none.
std::string option_text(const CommandDoc& command, const OptionDoc& option);

/// Commands and options the manual has no text for, as "registry add" or "init --spec";
/// empty when every one is described.
std::vector<std::string> undescribed(const CommandDoc& root);

}  // namespace vorla::docgen
