#include "driver/pe_file.h"

#include <cstdint>

namespace q7341 {
namespace {

// Reads `size` bytes at `offset` of `file`; false when they are not there.
bool ReadAt(HANDLE file, LONG offset, void* into, DWORD size) {
  DWORD read = 0;
  return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, into, size, &read, nullptr) && read == size;
}

// A section of a PE file: where its bytes lie in the file and in memory.
struct Section {
  DWORD address;
  DWORD size;
  DWORD offset;
};

// The file offset of the image address `rva`; 0 when no section holds it.
LONG FileOffset(const std::vector<Section>& sections, DWORD rva) {
  for (const Section& section : sections) {
    if (rva >= section.address && rva - section.address < section.size) {
      return static_cast<LONG>(section.offset + (rva - section.address));
    }
  }
  return 0;
}

}  // namespace

std::string Architecture(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  IMAGE_DOS_HEADER dos{};
  std::uint32_t signature = 0;
  IMAGE_FILE_HEADER header{};
  const bool read =
      ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      ReadAt(file, dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      ReadAt(file, dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header);
  CloseHandle(file);
  if (!read) return {};
  switch (header.Machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit";
    case IMAGE_FILE_MACHINE_AMD64:
    case IMAGE_FILE_MACHINE_ARM64:
      return "64-bit";
    default:
      return {};
  }
}

std::vector<std::string> ImportedLibraries(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos{};
  std::uint32_t signature = 0;
  IMAGE_FILE_HEADER header{};
  WORD magic = 0;
  if (ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      ReadAt(file, dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      ReadAt(file, dos.e_lfanew + 4, &header, sizeof header) &&
      ReadAt(file, dos.e_lfanew + 4 + static_cast<LONG>(sizeof header), &magic, sizeof magic)) {
    const LONG optional = dos.e_lfanew + 4 + static_cast<LONG>(sizeof header);
    // The import table's entry among the data directories, by the
    // optional header's kind (PE32 or PE32+).
    const LONG directories = optional + (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96);
    IMAGE_DATA_DIRECTORY imports{};
    std::vector<Section> sections;
    const LONG first_section = optional + header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!ReadAt(file, first_section + i * static_cast<LONG>(sizeof section), &section,
                  sizeof section)) {
        break;
      }
      sections.push_back({section.VirtualAddress,
                          std::max(section.Misc.VirtualSize, section.SizeOfRawData),
                          section.PointerToRawData});
    }
    if (ReadAt(file, directories + IMAGE_DIRECTORY_ENTRY_IMPORT * 8, &imports, sizeof imports)) {
      const LONG table = FileOffset(sections, imports.VirtualAddress);
      IMAGE_IMPORT_DESCRIPTOR entry{};
      for (LONG at = table; table != 0 && names.size() < 256; at += sizeof entry) {
        if (!ReadAt(file, at, &entry, sizeof entry) || entry.Name == 0) break;
        char name[256] = {};
        DWORD read = 0;
        const LONG name_at = FileOffset(sections, entry.Name);
        if (name_at == 0 ||
            SetFilePointer(file, name_at, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !ReadFile(file, name, sizeof name - 1, &read, nullptr) || read == 0) {
          break;
        }
        names.emplace_back(name);
      }
    }
  }
  CloseHandle(file);
  return names;
}

}  // namespace q7341
