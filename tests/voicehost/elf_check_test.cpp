// The plug-in host's look at a file before mapping it: one fault per case, made from the built
// singer, each refused with its reason (the loader would map what is not there).
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plughost/elf_check.h"
#include "tests/support/test_support.h"

namespace vmp::plughost {
namespace {

TEST(ElfCheck, EachDamageIsRefusedWithItsReason) {
  // The file must be well over 3000 bytes for the cut cases to be real cuts.
  const std::vector<uint8_t> whole = test::ReadBytes(SINGER_PLUGIN_PATH);
  ASSERT_GT(whole.size(), 8000u);
  Elf64_Ehdr header;
  // The real header locates the program-header table for the segment case.
  std::memcpy(&header, whole.data(), sizeof header);
  // Each damaged case gets its own copy of the whole file, so only one fault is present at a time.
  auto patched = [&](size_t offset, const void* value, size_t bytes) {
    std::vector<uint8_t> b = whole;
    std::memcpy(b.data() + offset, value, bytes);
    return b;
  };
  // 0xFFFF section headers claim far more bytes than the file holds, which is reported as
  // truncation.
  const uint16_t exec = ET_EXEC, arm = EM_AARCH64, many = 0xFFFF;
  // A program-header offset equal to the file size puts the whole table past the end.
  const uint64_t beyond = whole.size();
  // A segment file size of 2^40 bytes reaches well past the end of any test file.
  const uint64_t hugeSize = uint64_t(1) << 40;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"whole", whole, nullptr},
      {"cut after 3000 bytes", {whole.begin(), whole.begin() + 3000}, "truncated"},
      {"cut before its last section header", {whole.begin(), whole.end() - 1}, "truncated: its section headers"},
      {"40 bytes", {whole.begin(), whole.begin() + 40}, "not an ELF shared object (40 bytes)"},
      {"no ELF magic", patched(1, "X", 1), "not an ELF shared object"},
      {"32-bit", patched(EI_CLASS, "\x01", 1), "an ELF file for another word size"},
      {"a program", patched(offsetof(Elf64_Ehdr, e_type), &exec, 2), "not a shared object (type 2)"},
      {"another machine", patched(offsetof(Elf64_Ehdr, e_machine), &arm, 2), "another machine (ELF machine 183)"},
      {"program headers past the end", patched(offsetof(Elf64_Ehdr, e_phoff), &beyond, 8), "damaged: its program headers"},
      {"too many section headers", patched(offsetof(Elf64_Ehdr, e_shnum), &many, 2), "truncated: its section headers"},
      {"a segment past the end",
       patched(header.e_phoff + offsetof(Elf64_Phdr, p_filesz) +
                   [&] {  // the first loadable segment
                     // Finds the first PT_LOAD entry and returns its byte offset inside the table;
                     // with none, the first entry (offset 0) is patched.
                     for (int i = 0; i < header.e_phnum; ++i) {
                       Elf64_Phdr p;
                       std::memcpy(&p, whole.data() + header.e_phoff + size_t(i) * sizeof p, sizeof p);
                       if (p.p_type == PT_LOAD) return size_t(i) * sizeof p;
                     }
                     return size_t(0);
                   }(),
               &hugeSize, 8),
       "truncated: a segment ends"},
  };
  for (const auto& c : cases) {
    std::string why;
    // The check must pass exactly when no reason is expected; the reason given is printed on a
    // mismatch.
    EXPECT_EQ(CheckSharedObjectBytes(c.bytes, why), c.reason == nullptr) << c.name << ": " << why;
    if (c.reason) {
      // The expected text need only appear within the reason, so "truncated" matches any longer
      // truncation message.
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
  }
  std::string why;
  // The path form must accept the undamaged file as well.
  EXPECT_TRUE(CheckSharedObject(SINGER_PLUGIN_PATH, why)) << why;
}

}  // namespace
}  // namespace vmp::plughost
