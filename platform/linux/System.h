// The kernel and C library calls the other back ends need.
#pragma once

#include <string>

// The name the program was started by, without its folder.
std::string ProgramName();
