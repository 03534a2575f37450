// Resources carried inside the executable, found by name.
#pragma once

#include <string>

// The resource's bytes. Throws Exception when the executable carries none of
// that name.
std::string LoadResource(const std::string& name);
