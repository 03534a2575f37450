#include "ThreadNames.h"

#include <dirent.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct CloseDirectory {
    void operator()(DIR* directory) const { closedir(directory); }
};

struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int FindThreadByName(const std::string& name) {
    const std::unique_ptr<DIR, CloseDirectory> tasks(opendir("/proc/self/task"));
    if (!tasks) {
        return 0;
    }
    while (const dirent* task = readdir(tasks.get())) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') {
            continue;  // "." and "..".
        }
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
        const std::unique_ptr<FILE, CloseFile> comm(std::fopen(path.c_str(), "r"));
        char line[64] = {};
        if (comm && std::fgets(line, sizeof line, comm.get()) != nullptr) {
            line[std::strcspn(line, "\n")] = '\0';
            if (name == line) {
                return std::atoi(task->d_name);
            }
        }
    }
    return 0;
}

namespace {

void Name(pthread_t thread, const std::string& name) {
    // A longer name would not be set at all.
    pthread_setname_np(thread, name.substr(0, 15).c_str());
}

}  // namespace

void NameCurrentThread(const std::string& name) { Name(pthread_self(), name); }

void NameThread(std::thread& thread, const std::string& name) {
    Name(thread.native_handle(), name);
}
