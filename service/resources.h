#pragma once

#include "platform/os/module.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kb {

// The data folder: $APPDATA/KelvoroBridge, or ~/KelvoroBridge when APPDATA is
// unset; when APPDATA is set but empty, "KelvoroBridge" relative to the working
// directory.
std::filesystem::path data_folder();

// The directory that holds the program's own files, for the given
// executable: <prefix>/share/kelvoro-bridge when the program is installed
// (that folder exists beside its bin folder), Contents/Resources in a macOS
// app bundle, otherwise the executable's own directory.
std::filesystem::path resource_directory_for(const std::filesystem::path& executable);

// Finds one of the program's files (for the running executable, or the path
// it was started by when the system cannot say which it is): the resource
// directory, then the executable's directory, then the resource directory's
// parent; when none holds it, the name made absolute against the working
// directory (which may not exist). Always absolute and normalised.
std::string get_resource_path(std::string_view relative_path);
// The same lookup for the program at `executable`.
std::string resource_path_for(const std::filesystem::path& executable, std::string_view relative_path);

// The file name of the program that holds windowed mode.
inline const std::string WINDOW_PROGRAM_NAME = "kelvoro-bridge-gui";

// Where the program at `executable` finds its window program:
// <prefix>/lib/kelvoro-bridge/ when it is installed there beside the
// program's bin folder, else the executable's own directory (a build tree).
// When it is in neither, the first for a program in a bin folder and the
// second otherwise: the path a message about the missing program names.
std::filesystem::path window_program_path_for(const std::filesystem::path& executable);
// The same for the running program, found from the path the kernel gives for
// it; empty when that cannot be read (code is never loaded from a path taken
// from argv[0], the working directory or the environment).
std::filesystem::path window_program_path();

}  // namespace kb
