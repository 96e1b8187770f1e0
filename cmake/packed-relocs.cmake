# Packed relative relocations. A position-independent binary carries one
# 24-byte record for every pointer the loader must shift by the load address
# (vtables, jump tables of pointers, tables of names): tens of KB that every
# start reads, so their pages are mapped in each process. Packed, the same
# fixups take a few hundred bytes. Older lld writes the packed table without
# the version the C library asks for and the binary then refuses to start,
# and a C library older than the format cannot load it at all: so an lld is
# used for this only after a small program linked with it has run here. The
# first lld that passes is used for every link; without one the binaries
# keep the unpacked table.
include(CheckCXXSourceRuns)

function(kelvo_find_packing_lld out)
  # The lld on the search path first, then the versioned LLVM installs that
  # distributions put next to each other, newest first.
  file(GLOB versioned LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
  list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
  foreach(dir "" ${versioned})
    if(dir AND NOT EXISTS ${dir}/ld.lld)
      continue()
    endif()
    set(options -fuse-ld=lld -Wl,-z,pack-relative-relocs -Wl,--fatal-warnings)
    if(dir)
      list(PREPEND options -B${dir})
    endif()
    set(CMAKE_REQUIRED_LINK_OPTIONS ${options})
    set(CMAKE_REQUIRED_QUIET ON)
    string(MAKE_C_IDENTIFIER "KELVO_PACKING_LLD_${dir}" result)
    # A pointer the loader fixes up, read back through the packed table.
    check_cxx_source_runs([[
      static int value = 7;
      int* volatile where = &value;
      int main() { return *where == 7 ? 0 : 1; }
    ]] ${result})
    if(${result})
      set(${out} "${dir}" PARENT_SCOPE)
      set(${out}_FOUND ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out}_FOUND OFF PARENT_SCOPE)
endfunction()

kelvo_find_packing_lld(KELVO_PACKING_LLD)
if(KELVO_PACKING_LLD_FOUND)
  if(KELVO_PACKING_LLD)
    add_link_options(-B${KELVO_PACKING_LLD})
  endif()
  add_link_options(-Wl,-z,pack-relative-relocs)
  message(STATUS "Packing relative relocations with lld ${KELVO_PACKING_LLD}")
else()
  message(STATUS "No lld here packs relative relocations: they stay unpacked")
endif()
