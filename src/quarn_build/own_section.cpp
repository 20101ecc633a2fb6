// Finding an unloaded section in the executable's own file: its ELF header,
// the section table and the table's names, each read with bounds checked
// against the file's size, then the section mapped on its own.
#include "quarn_build/own_section.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "quarn_build/artifact_fs.h"

namespace quarn::build {

namespace {

using R = quarn::data::Result<std::string_view, std::string>;
using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads `size` bytes at `offset` whole; false on a short read or an error.
bool read_at(int fd, void* into, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool fits(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

R find_section(const char* path, std::string_view name) {
  Fd file{::open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return R::err("cannot open " + quoted(path) + ": " + os_error_text(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return R::err("cannot inspect " + quoted(path) + ": " + os_error_text(errno));
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  const std::string damaged = quoted(path) + " is not an executable this toolchain can read";
  Ehdr header{};
  if (!read_at(file.fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(Shdr))
    return R::err(damaged);
  // Past 0xff00 sections the count and the names' index live in the first
  // entry of the table.
  uint64_t count = header.e_shnum;
  uint32_t names_index = header.e_shstrndx;
  if (count == 0 || names_index == SHN_XINDEX) {
    Shdr first{};
    if (!fits(header.e_shoff, sizeof first, file_size) || !read_at(file.fd, &first, sizeof first, header.e_shoff))
      return R::err(damaged);
    if (count == 0) count = first.sh_size;
    if (names_index == SHN_XINDEX) names_index = first.sh_link;
  }
  if (count > file_size / sizeof(Shdr) || !fits(header.e_shoff, count * sizeof(Shdr), file_size) ||
      names_index >= count)
    return R::err(damaged);
  std::vector<Shdr> sections(count);
  if (!read_at(file.fd, sections.data(), count * sizeof(Shdr), header.e_shoff)) return R::err(damaged);
  const Shdr& names_section = sections[names_index];
  if (!fits(names_section.sh_offset, names_section.sh_size, file_size)) return R::err(damaged);
  std::string names(names_section.sh_size, '\0');
  if (!read_at(file.fd, names.data(), names.size(), names_section.sh_offset)) return R::err(damaged);
  for (const Shdr& s : sections) {
    if (s.sh_name >= names.size()) continue;
    const char* at = names.data() + s.sh_name;
    if (std::string_view(at, ::strnlen(at, names.size() - s.sh_name)) != name) continue;
    if (s.sh_type != SHT_PROGBITS || (s.sh_flags & SHF_ALLOC) != 0 || !fits(s.sh_offset, s.sh_size, file_size))
      return R::err(damaged);
    if (s.sh_size == 0) return R::ok(std::string_view());
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = s.sh_offset - s.sh_offset % page;
    const size_t length = static_cast<size_t>(s.sh_offset - start + s.sh_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd, static_cast<off_t>(start));
    if (mapped == MAP_FAILED) return R::err("cannot map " + quoted(path) + ": " + os_error_text(errno));
    return R::ok(std::string_view(static_cast<const char*>(mapped) + (s.sh_offset - start), s.sh_size));
  }
  return R::err(quoted(path) + " has no section `" + std::string(name) + "`");
}

}  // namespace

R own_unloaded_section(std::string_view name) {
  // The running file, even when its path has since been replaced or
  // removed; without /proc, the path it was started by.
  R found = find_section("/proc/self/exe", name);
  if (found) return found;
  const char* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started_as == nullptr) return found;
  R again = find_section(started_as, name);
  return again ? std::move(again) : std::move(found);
}

}  // namespace quarn::build
