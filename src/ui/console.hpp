#pragma once

// The process's standard output and standard error as the renderer and the front end write them:
// every byte is handed to the system and checked, so output that was lost can fail the command.

#include <string_view>

namespace vorla::ui {

/// One of the two standard output streams.
enum class StdStream { out, err };

/// Writes all of the text to the stream, retrying short and interrupted writes. A failure of
/// standard output is remembered for stdout_write_error; a closed pipe on either stream ends the
/// process quietly, as the broken-pipe signal would.
void write_std(StdStream stream, std::string_view text);

/// The error number of the first failed write of standard output in this process, 0 if none.
int stdout_write_error();

}  // namespace vorla::ui
