#include "base/resident.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kelvo {

namespace {

// Only whole pages inside the segment: a page it shares with a writable
// segment holds data that exists nowhere else.
void drop_segment(uintptr_t start, uintptr_t end, uintptr_t page) {
  start = (start + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

int drop_object(dl_phdr_info* info, size_t, void*) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // A writable segment, relocated data among it, is never dropped: its
    // pages differ from the file's.
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    drop_segment(start, start + ph.p_memsz, page);
  }
  return 0;
}

}  // namespace

// A private file mapping that was never written reads its pages from the
// file again on the next access, so nothing is lost.
void drop_code_pages() { ::dl_iterate_phdr(drop_object, nullptr); }

}  // namespace kelvo
