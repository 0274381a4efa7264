/*
 * Validates an ELF image through one reader callback, so the same checks run on a file stream or
 * on bytes in memory. CheckImage compares the identification bytes, type and machine with
 * constants fixed for this build. It then bounds the program and section header tables, reads the
 * program headers and bounds each load and dynamic segment. Every failure goes through Fail, which
 * writes the reason into `why` and yields false. The two public functions differ only in the
 * reader they hand to CheckImage.
 */
#include "plughost/elf_check.h"

#include <elf.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace vmp::plughost {

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#else
// A negative value turns off the machine comparison in CheckImage, so on other architectures any
// machine field passes.
constexpr int kMachine = -1;  // not checked
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
// The class byte must match this build's pointer width, because the header structs read below have
// the layout of that width.
constexpr unsigned char kClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

// A table of `count` entries of `size` bytes at `offset` lies inside a file of `fileSize`.
bool TableFits(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize) {
  // The test divides rather than multiplying count by size, so a huge count cannot overflow. With
  // offset 64, count 3, size 56 and fileSize 200, (200 - 64) / 56 is 2, and 3 entries do not fit.
  if (offset > fileSize) return false;
  return count == 0 || (size != 0 && count <= (fileSize - offset) / size);
}

// Always returns false, so a caller can write `return Fail(...)`. The text is cut at 159
// characters; a and b fill at most two %llu fields in the format.
bool Fail(std::string& why, const char* format, unsigned long long a = 0, unsigned long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  why = text;
  return false;
}

}  // namespace

namespace {

// The checks on a file of `fileSize` bytes that `read` reads from.
bool CheckImage(uint64_t fileSize, const std::function<bool(uint64_t, void*, uint64_t)>& read, std::string& why) {
  Ehdr header{};
  if (fileSize < sizeof header || !read(0, &header, sizeof header)) {
    return Fail(why, "not an ELF shared object (%llu bytes)", fileSize);
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return Fail(why, "not an ELF shared object");
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Fail(why, "an ELF file for another word size or byte order");
  }
  if (header.e_type != ET_DYN) return Fail(why, "an ELF file but not a shared object (type %llu)", header.e_type);
  if (kMachine >= 0 && header.e_machine != kMachine) {
    return Fail(why, "a shared object for another machine (ELF machine %llu)", header.e_machine);
  }
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      !TableFits(header.e_phoff, header.e_phnum, sizeof(Phdr), fileSize)) {
    return Fail(why, "damaged: its program headers lie outside the file (%llu bytes)", fileSize);
  }
  // An e_shoff of 0 means there is no section table, which passes. An e_shnum of 0 passes through
  // TableFits.
  if (header.e_shoff != 0 && (header.e_shentsize != sizeof(Shdr) ||
                              !TableFits(header.e_shoff, header.e_shnum, sizeof(Shdr), fileSize))) {
    return Fail(why, "truncated: its section headers end after byte %llu of the file",
                header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize);
  }
  std::vector<Phdr> segments(header.e_phnum);
  if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) return Fail(why, "cannot be read");
  bool loads = false;
  for (const Phdr& s : segments) {
    // Only segments the loader maps or reads are bounded; notes and other types are skipped.
    if (s.p_type != PT_LOAD && s.p_type != PT_DYNAMIC) continue;
    loads = loads || s.p_type == PT_LOAD;
    // Written as a subtraction after the offset check, so offset plus size cannot wrap past the
    // file size.
    if (s.p_offset > fileSize || s.p_filesz > fileSize - s.p_offset) {
      return Fail(why, "truncated: a segment ends at byte %llu of a file of %llu bytes",
                  static_cast<unsigned long long>(s.p_offset) + s.p_filesz, fileSize);
    }
    // A load segment must be at least as large in memory as in the file.
    if (s.p_type == PT_LOAD && s.p_memsz < s.p_filesz) return Fail(why, "damaged: a segment is smaller in memory than in the file");
  }
  // At least one PT_LOAD segment is needed; a file with only a dynamic segment fails here.
  if (!loads) return Fail(why, "damaged: nothing to load");
  return true;
}

}  // namespace

bool CheckSharedObject(const std::string& path, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    why = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (end < 0) return Fail(why, "cannot be read");
  return CheckImage(static_cast<uint64_t>(end),
                    [&](uint64_t offset, void* out, uint64_t bytes) {
                      // clear() resets any fail or eof flag left by an earlier short read, so this
                      // seek and read are tried afresh.
                      file.clear();
                      file.seekg(static_cast<std::streamoff>(offset));
                      return static_cast<bool>(file.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes)));
                    },
                    why);
}

bool CheckSharedObjectBytes(std::span<const uint8_t> bytes, std::string& why) {
  return CheckImage(bytes.size(),
                    [&](uint64_t offset, void* out, uint64_t count) {
                      // Same overflow-free bounds test as TableFits; a read that ends past the
                      // span returns false, and CheckImage reports it.
                      if (offset > bytes.size() || count > bytes.size() - offset) return false;
                      std::memcpy(out, bytes.data() + offset, count);
                      return true;
                    },
                    why);
}

}  // namespace vmp::plughost
