// The library's dynamic symbol table holds its C interface and nothing else: a
// symbol of asio or the standard library exported from it would be merged with
// another user's of the same name in the process (GNU-unique and weak symbols are).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Symbol {
  std::string name;
  unsigned char binding;
};

// The defined symbols of an ELF64 file's .dynsym, read from its section headers.
std::vector<Symbol> definedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto at = [&](size_t offset, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) throw std::runtime_error("truncated ELF file " + path);
    return bytes.data() + offset;
  };
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(at(0, sizeof(Elf64_Ehdr)));
  if (std::string(reinterpret_cast<const char*>(eh->e_ident), 4) != ELFMAG || eh->e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not an ELF64 file: " + path);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(at(eh->e_shoff, size_t{eh->e_shnum} * sizeof(Elf64_Shdr)));
  std::vector<Symbol> out;
  for (size_t i = 0; i < eh->e_shnum; ++i) {
    const Elf64_Shdr& sh = sections[i];
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections[sh.sh_link];
    const char* names = at(strtab.sh_offset, strtab.sh_size);
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(at(sh.sh_offset, sh.sh_size));
    for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& s = syms[k];
      if (s.st_shndx == SHN_UNDEF || s.st_name >= strtab.sh_size) continue;
      const unsigned char type = ELF64_ST_TYPE(s.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      out.push_back({names + s.st_name, ELF64_ST_BIND(s.st_info)});
    }
  }
  return out;
}

const std::set<std::string> kInterface = {
    "vuvadar_request_sync",   "vuvadar_request_async",      "vuvadar_download_to_file",   "vuvadar_cancel",
    "vuvadar_cancel_all",     "vuvadar_set_proxy",          "vuvadar_set_log_listener",   "vuvadar_set_httpdns_config",
    "vuvadar_get_httpdns_status", "vuvadar_bridge_enabled", "vuvadar_free_string",
};

void expectExactly(const std::string& path, const std::set<std::string>& expected) {
  std::set<std::string> names;
  for (const Symbol& s : definedDynamicSymbols(path)) {
    EXPECT_TRUE(expected.count(s.name)) << path << " exports " << s.name;
    EXPECT_EQ(s.binding, STB_GLOBAL) << s.name;
    names.insert(s.name);
  }
  EXPECT_EQ(names, expected) << path;
}

TEST(Exports, TheProductsLibraryExportsExactlyItsElevenFunctions) {
  ASSERT_EQ(kInterface.size(), 11u);
  expectExactly(CORVEL_PRODUCT_LIBRARY, kInterface);
}

TEST(Exports, TheTestBuildAddsOnlyItsHook) {
  auto expected = kInterface;
  expected.insert("corvel_testing_record_event");
  expectExactly(CORVEL_TESTING_LIBRARY, expected);
}

}  // namespace
