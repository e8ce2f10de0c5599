#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kb {

// Remembers the path the program was started by (argv[0]), the fallback when
// the running executable's own path cannot be read.
void set_program_invocation(std::string_view argv0);

// The directory that holds the program's own files: <prefix>/share/kelvoro-bridge
// when the program is installed (that folder exists beside its bin folder),
// otherwise the executable's own directory.
std::filesystem::path resource_directory();
std::filesystem::path resource_directory_for(const std::filesystem::path& executable);

// Finds one of the program's files: the resource directory, then the
// executable's directory, then the resource directory's parent; when none
// holds it, the name made absolute against the working directory (which may
// not exist). Always absolute and normalised.
std::string get_resource_path(std::string_view relative_path);
// The same lookup for the program at `executable`.
std::string resource_path_for(const std::filesystem::path& executable, std::string_view relative_path);

}  // namespace kb
