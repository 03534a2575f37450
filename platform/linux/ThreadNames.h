// The names this process's threads carry (ps -L shows them).
#pragma once

#include <string>
#include <thread>

// The kernel thread id of a thread of this process named `name`, or 0 when
// none is. For tests and benchmarks: the program itself never looks.
int FindThreadByName(const std::string& name);

// Names the calling thread; the kernel keeps the first 15 characters.
void NameCurrentThread(const std::string& name);

// Names `thread` from the thread that made it, which it is named after until
// then: once this returns, nobody sees it under its maker's name.
void NameThread(std::thread& thread, const std::string& name);
