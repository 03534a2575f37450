#include "System.h"

#include <cerrno>

std::string ProgramName() { return program_invocation_short_name; }
