/* A shared object the tests put in front of the C library (LD_PRELOAD) to
 * make the reading of one file fail: TXF_FAIL_FILE names the file; every
 * mapping of it fails, so that it is read with read or pread; and with
 * TXF_FAIL_AT set, a read that reaches that byte offset delivers the bytes
 * before it and the next one fails with EIO, as a disk with a bad sector
 * does. Other files are left alone. With TXF_NO_PROC_EXE set, the program's
 * own path cannot be read from /proc/self/exe, as in a sandbox without /proc.
 * With TXF_MOVE_FROM set, that file is moved to TXF_MOVE_TO (removed, when
 * that is empty) right after the program has listed a folder for the
 * TXF_MOVE_AFTER-th time, as a mail client moves a message while a Maildir
 * is read.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*ReadFn)(int, void *, size_t);
typedef ssize_t (*PreadFn)(int, void *, size_t, off_t);
typedef ssize_t (*Pread64Fn)(int, void *, size_t, off64_t);
typedef void *(*MmapFn)(void *, size_t, int, int, int, off_t);
typedef void *(*Mmap64Fn)(void *, size_t, int, int, int, off64_t);

static void *Next(const char *name) { return dlsym(RTLD_NEXT, name); }

/* Whether fd is the file named by TXF_FAIL_FILE (by device and inode). */
static int IsTarget(int fd) {
  const char *path = getenv("TXF_FAIL_FILE");
  struct stat want, got;
  if (path == NULL || stat(path, &want) != 0 || fstat(fd, &got) != 0) return 0;
  return want.st_dev == got.st_dev && want.st_ino == got.st_ino;
}

/* How many of count bytes from offset may be read: count, fewer when the
 * failing offset lies among them, -1 when the read starts at or past it. */
static int64_t Allowed(int64_t offset, size_t count) {
  const char *at = getenv("TXF_FAIL_AT");
  if (at == NULL) return (int64_t)count;
  const int64_t fail = strtoll(at, NULL, 10);
  if (offset >= fail) return -1;
  return offset + (int64_t)count > fail ? fail - offset : (int64_t)count;
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t offset) {
  static Pread64Fn real;
  if (real == NULL) real = (Pread64Fn)Next("pread64");
  if (IsTarget(fd)) {
    const int64_t n = Allowed(offset, count);
    if (n < 0) {
      errno = EIO;
      return -1;
    }
    count = (size_t)n;
  }
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) { return pread64(fd, buf, count, offset); }

ssize_t read(int fd, void *buf, size_t count) {
  static ReadFn real;
  if (real == NULL) real = (ReadFn)Next("read");
  if (IsTarget(fd)) {
    const int64_t n = Allowed(lseek64(fd, 0, SEEK_CUR), count);
    if (n < 0) {
      errno = EIO;
      return -1;
    }
    count = (size_t)n;
  }
  return real(fd, buf, count);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  static Mmap64Fn real;
  if (real == NULL) real = (Mmap64Fn)Next("mmap64");
  if (fd >= 0 && IsTarget(fd)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return real(addr, length, prot, flags, fd, offset);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap64(addr, length, prot, flags, fd, offset);
}

typedef ssize_t (*ReadlinkFn)(const char *, char *, size_t);

ssize_t readlink(const char *path, char *buf, size_t size) {
  if (getenv("TXF_NO_PROC_EXE") != NULL && strcmp(path, "/proc/self/exe") == 0) {
    errno = ENOENT;
    return -1;
  }
  return ((ReadlinkFn)Next("readlink"))(path, buf, size);
}

typedef int (*ClosedirFn)(DIR *);

int closedir(DIR *dir) {
  static int listed = 0;
  const int rc = ((ClosedirFn)Next("closedir"))(dir);
  const char *from = getenv("TXF_MOVE_FROM");
  const char *after = getenv("TXF_MOVE_AFTER");
  if (from != NULL && ++listed == (after != NULL ? atoi(after) : 1)) {
    const char *to = getenv("TXF_MOVE_TO");
    if (to != NULL && *to != '\0') {
      rename(from, to);
    } else {
      unlink(from);
    }
  }
  return rc;
}
