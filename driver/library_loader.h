#pragma once

#include <string>

namespace q7341 {

/// Why a library could not be loaded.
struct LoadError {
  std::string reason;  ///< the loader's words, with no placeholder left in them
  /// No file of that name was found at all (rather than one that was found
  /// and could not be used).
  bool not_found = false;
};

/// Dynamic library loading by file name and lookup of entries by name.
class LibraryLoader {
 public:
  using Handle = void*;
  /// An entry's address, to be cast to the entry's own function type.
  using Address = void (*)();

  virtual ~LibraryLoader() = default;

  /// Loads `name` through the platform's ordinary search for libraries (a
  /// bare name), or from the given path; a library already loaded is
  /// reused. Null on failure, with `error` set.
  virtual Handle Open(const std::string& name, LoadError& error) const = 0;

  /// Looks `entry` up by its exact name. Null on failure, with `error` set.
  virtual Address Find(Handle library, const char* entry, std::string& error) const = 0;

  /// The file a loaded library came from, as the platform names it.
  virtual std::string PathOf(Handle library) const = 0;

  /// When `library` is our stand-in and another library of its name `name`
  /// lies where the search would have found it had the stand-in not come
  /// first: that library's file. Empty otherwise.
  virtual std::string HiddenDriver(Handle /*library*/, const std::string& /*name*/) const {
    return {};
  }

 protected:
  LibraryLoader() = default;
  LibraryLoader(const LibraryLoader&) = default;
  LibraryLoader& operator=(const LibraryLoader&) = default;
};

/// The platform's loader: dlopen on POSIX; on Windows LoadLibraryExW
/// restricted to the default safe directories, so a library planted in the
/// current directory is never loaded.
const LibraryLoader& SystemLoader();

}  // namespace q7341
