// Preloaded into a program under test: notes each change to the environment that adds or removes
// a variable while the process has more than one thread. glibc's getenv takes no lock, and such a
// change may move the variables' array away under another thread's getenv.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Wraps setenv, putenv, unsetenv and clearenv: each finds the next definition through dlsym on
// first use, notes the change if it counts, then forwards the call and returns its result. The
// constructor opens the log that note writes to; while logFd is negative, the wrappers only
// forward.
static int logFd = -1;

__attribute__((constructor)) static void openLog(void) {
    const char* path = getenv("VANTIRO_TEST_ENVIRONMENT_WRITES");
    // Appending lets several processes share one log, told apart by the pid that starts each line.
    if (path)
        logFd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (logFd >= 0) { // so that a test can tell it ran
        char line[64];
        const int length = snprintf(line, sizeof line, "%ld loaded\n", (long)getpid());
        if (length > 0)
            (void)!write(logFd, line, (size_t)length);
    }
}

// Counts one entry per thread, skipping the dot entries. A failed opendir gives 0, which note
// treats like a single thread.
static int threadCount(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    for (struct dirent* entry; (entry = readdir(tasks));)
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

static void note(const char* change, const char* name, size_t nameLength) {
    if (logFd < 0)
        return;
    const int threads = threadCount();
    if (threads < 2)
        return;
    char line[512];
    const int length = snprintf(line, sizeof line, "%ld %s %.*s threads=%d\n", (long)getpid(), change,
                                (int)(nameLength < 200 ? nameLength : 200), name, threads);
    // snprintf returns the length it wanted, not what fitted, so the write is capped at the buffer
    // less its terminator.
    if (length > 0)
        (void)!write(logFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
}

int setenv(const char* name, const char* value, int replace) {
    static int (*real)(const char*, const char*, int);
    if (!real)
        real = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
    // Asked before the real call, since afterwards the variable would exist either way. Replacing
    // a value adds no entry and goes unnoted.
    if (!getenv(name))
        note("add", name, strlen(name));
    return real(name, value, replace);
}

int putenv(char* string) {
    static int (*real)(char*);
    if (!real)
        real = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
    const char* equals = strchr(string, '=');
    if (equals) {
        char name[256];
        // The name is what precedes the equals sign, cut to 255 bytes: "A=1" gives length 1.
        const size_t length = (size_t)(equals - string) < sizeof name - 1 ? (size_t)(equals - string) : sizeof name - 1;
        memcpy(name, string, length);
        name[length] = '\0';
        if (!getenv(name))
            note("add", name, length);
    } else if (getenv(string)) {
        // In glibc, putenv without an equals sign removes the variable.
        note("remove", string, strlen(string));
    }
    return real(string);
}

int unsetenv(const char* name) {
    static int (*real)(const char*);
    if (!real)
        real = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
    if (getenv(name))
        note("remove", name, strlen(name));
    return real(name);
}

int clearenv(void) {
    static int (*real)(void);
    if (!real)
        real = (int (*)(void))dlsym(RTLD_NEXT, "clearenv");
    note("clear", "all", 3);
    return real();
}
