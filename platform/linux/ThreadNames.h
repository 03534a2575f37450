// Finding this process's threads by the names they carry (ps -L shows them).
#pragma once

#include <string>

// The kernel thread id of a thread of this process named `name`, or 0 when
// none is. For tests and benchmarks: the program itself never looks.
int FindThreadByName(const std::string& name);
