// `kelvo lsp`: a language server on standard input and output. Documents
// are synchronised whole; each open or change checks the program the
// document is the entry of, from the editor's unsaved buffers, and
// publishes the diagnostics of every file of it (and of the other open
// documents whose programs read the changed one), keeping what the check
// learned for hover, go to definition and completion. Formatting and
// document symbols are served too, and references, rename, signature
// help, highlights, folding, workspace symbols, semantic tokens and quick
// fixes; other requests get "method not found".
#pragma once
#include <cstdio>

#include "driver/lsp_transport.h"

namespace kelvo {

// Serves until the exit notification or the end of input. 0 when a
// shutdown request came first, else 1.
int lsp_command();

// The same over any input and output. Without `disk` the server reads no
// file the client did not send and walks no folder: what a fuzzer drives.
int lsp_serve(lsp::Reader& in, std::FILE* out, bool disk);

}  // namespace kelvo
