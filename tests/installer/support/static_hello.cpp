// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A package's program for a root that holds nothing else: linked statically, it says it ran in
// /ran.txt.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int fd = ::open("/ran.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 3;
    bool ok = ::write(fd, "ran", 3) == 3;
    for (int i = 1; i < argc; ++i) {
        size_t length = 0;
        while (argv[i][length])
            ++length;
        ok = ok && ::write(fd, " ", 1) == 1 && ::write(fd, argv[i], length) == ssize_t(length);
    }
    ok = ok && ::write(fd, "\n", 1) == 1;
    return ::close(fd) == 0 && ok ? 0 : 4;
}
