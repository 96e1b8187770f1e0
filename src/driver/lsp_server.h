// `kelvo lsp`: a language server on standard input and output. Documents
// are synchronised whole; each open or change checks the program the
// document is the entry of, from the editor's unsaved buffers, and
// publishes the diagnostics of every file of it (and of the other open
// documents whose programs read the changed one), keeping what the check
// learned for hover, go to definition and completion. Formatting and
// document symbols are served too; other requests get "method not found".
#pragma once

namespace kelvo {

// Serves until the exit notification or the end of input. 0 when a
// shutdown request came first, else 1.
int lsp_command();

}  // namespace kelvo
