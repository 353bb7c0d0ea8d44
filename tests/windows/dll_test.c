/* dll_test.c -- txfilter.dll as a Windows host meets it, run under Wine: the
 * calling convention of every entry point and of the default output routine,
 * the routine slot of every id, every routine the filter calls reached with
 * the default routine in all other slots, and the allocation-fault loop over
 * the system's global memory (the DLL's imports of the GlobalAlloc family are
 * pointed at counting, failing wrappers).
 *
 *   dll_test.exe TEXT...   (texts to read; part files are opened beside them)
 *
 * Prints a line for each failed check, then "N passed, N failed"; exit
 * status 1 when a check failed. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <txfilter.h>

static int gPassed, gFailed;

static void Check(int ok, const char *what, long detail) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    printf("FAILED: %s (%ld)\n", what, detail);
  }
}

/* --- Calls with a measured stack ------------------------------------------ */

/* Calls fn with the count words (the first one first, as C passes them) and
 * answers how many bytes of them the call popped: 0 in the C convention,
 * 4 x count in __stdcall. *result gets the call's answer. */
static uint32_t PoppedBytes(const void *fn, uint32_t count, const uint32_t *words, uint32_t *result) {
  uint32_t popped, answer;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "movl %[count], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[words],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%[fn]\n\t"
      "movl %%eax, %%edx\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(popped), "=d"(answer)
      : [fn] "r"(fn), [count] "r"(count), [words] "r"(words)
      : "ecx", "esi", "edi", "memory", "cc");
  if (result != NULL) *result = answer;
  return popped;
}

/* An entry point called with its words: it must pop them all (__stdcall). */
static uint32_t Entry(const char *name, const void *fn, uint32_t count, const uint32_t *words) {
  uint32_t answer = 0;
  const uint32_t popped = PoppedBytes(fn, count, words, &answer);
  char what[96];
  snprintf(what, sizeof what, "%s pops its %u argument words", name, (unsigned)count);
  Check(popped == 4 * count, what, (long)popped);
  return answer;
}

#define W(x) ((uint32_t)(uintptr_t)(x))

/* --- Global memory, counted ------------------------------------------------ */

typedef HGLOBAL(WINAPI *AllocFn)(UINT, SIZE_T);
typedef HGLOBAL(WINAPI *ReAllocFn)(HGLOBAL, SIZE_T, UINT);
typedef HGLOBAL(WINAPI *FreeFn)(HGLOBAL);
typedef LPVOID(WINAPI *LockFn)(HGLOBAL);
typedef BOOL(WINAPI *UnlockFn)(HGLOBAL);

static AllocFn gAlloc;
static ReAllocFn gReAlloc;
static FreeFn gFree;
static LockFn gLock;
static UnlockFn gUnlock;

enum { kMaxBlocks = 4096 };
static struct {
  HGLOBAL Handle;
  int Locks;
} gBlocks[kMaxBlocks];
static int gBlockCount;
static uint32_t gAllocations, gFailAt, gFailures, gBadFlags, gProcFlags;

static int FindBlock(HGLOBAL h) {
  for (int i = 0; i < gBlockCount; ++i) {
    if (gBlocks[i].Handle == h) return i;
  }
  return -1;
}

static int ShouldFail(void) {
  ++gAllocations;
  if (gFailAt != 0 && gAllocations == gFailAt) {
    ++gFailures;
    return 1;
  }
  return 0;
}

static HGLOBAL WINAPI CountingAlloc(UINT flags, SIZE_T size) {
  if (flags != GMEM_ZEROINIT && flags != GMEM_MOVEABLE) ++gBadFlags;
  if (size == kProcSize) gProcFlags = flags;
  if (ShouldFail()) return NULL;
  HGLOBAL h = gAlloc(flags, size);
  if (h != NULL && gBlockCount < kMaxBlocks) {
    gBlocks[gBlockCount].Handle = h;
    gBlocks[gBlockCount++].Locks = 0;
  }
  return h;
}

static HGLOBAL WINAPI CountingReAlloc(HGLOBAL h, SIZE_T size, UINT flags) {
  if (flags != GMEM_MOVEABLE) ++gBadFlags;
  if (ShouldFail()) return NULL;
  HGLOBAL grown = gReAlloc(h, size, flags);
  const int i = FindBlock(h);
  if (grown != NULL && i >= 0) gBlocks[i].Handle = grown;
  return grown;
}

static HGLOBAL WINAPI CountingFree(HGLOBAL h) {
  HGLOBAL rc = gFree(h);
  const int i = FindBlock(h);
  if (rc == NULL && i >= 0) gBlocks[i] = gBlocks[--gBlockCount];
  return rc;
}

static LPVOID WINAPI CountingLock(HGLOBAL h) {
  LPVOID p = gLock(h);
  const int i = FindBlock(h);
  if (p != NULL && i >= 0) ++gBlocks[i].Locks;
  return p;
}

static BOOL WINAPI CountingUnlock(HGLOBAL h) {
  const int i = FindBlock(h);
  if (i >= 0 && gBlocks[i].Locks > 0) --gBlocks[i].Locks;
  return gUnlock(h);
}

static int LockedBlocks(void) {
  int n = 0;
  for (int i = 0; i < gBlockCount; ++i) n += gBlocks[i].Locks > 0;
  return n;
}

/* Points the module's import of dll!name at replacement; answers the
 * function it pointed at, or null when the module does not import it. */
static void *PatchImport(HMODULE module, const char *dll, const char *name, void *replacement) {
  BYTE *base = (BYTE *)module;
  const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const IMAGE_IMPORT_DESCRIPTOR *imp = (const IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress);
       imp->Name != 0; ++imp) {
    if (_stricmp((const char *)(base + imp->Name), dll) != 0) continue;
    const IMAGE_THUNK_DATA *names = (const IMAGE_THUNK_DATA *)(base + imp->OriginalFirstThunk);
    IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME *by = (const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
      if (strcmp((const char *)by->Name, name) != 0) continue;
      DWORD old;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      void *was = (void *)(uintptr_t)slots->u1.Function;
      slots->u1.Function = (uintptr_t)replacement;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return was;
    }
  }
  return NULL;
}

static int HookGlobalMemory(HMODULE dll) {
  gAlloc = (AllocFn)PatchImport(dll, "KERNEL32.dll", "GlobalAlloc", (void *)CountingAlloc);
  gReAlloc = (ReAllocFn)PatchImport(dll, "KERNEL32.dll", "GlobalReAlloc", (void *)CountingReAlloc);
  gFree = (FreeFn)PatchImport(dll, "KERNEL32.dll", "GlobalFree", (void *)CountingFree);
  gLock = (LockFn)PatchImport(dll, "KERNEL32.dll", "GlobalLock", (void *)CountingLock);
  gUnlock = (UnlockFn)PatchImport(dll, "KERNEL32.dll", "GlobalUnlock", (void *)CountingUnlock);
  return gAlloc != NULL && gReAlloc != NULL && gFree != NULL && gLock != NULL && gUnlock != NULL;
}

/* --- The host's I/O object over a file, with its siblings ---------------- */

typedef struct {
  HostIo Ops;
  FILE *File;
  char Dir[MAX_PATH];
} FileIo;

static FileIo *OpenFileIo(const char *dir, const char *name);

static uint32_t TXF_CALL IoClose(void *io) {
  fclose(((FileIo *)io)->File);
  free(io);
  return 0;
}
static uint32_t TXF_CALL IoRead(void *io, void *dest, uint32_t count, uint32_t *delivered) {
  *delivered = (uint32_t)fread(dest, 1, count, ((FileIo *)io)->File);
  return ferror(((FileIo *)io)->File) != 0;
}
static uint32_t TXF_CALL IoSeek(void *io, uint32_t whence, uint32_t offset) {
  return fseek(((FileIo *)io)->File, (long)offset, whence == kSeekFromEnd ? SEEK_END : SEEK_SET) != 0;
}
static uint32_t TXF_CALL IoTell(void *io, uint32_t *offset) {
  return (*offset = (uint32_t)ftell(((FileIo *)io)->File)) == (uint32_t)-1;
}
static uint32_t TXF_CALL IoGetInfo(void *io, uint32_t query, void *answer) {
  (void)io, (void)query, (void)answer;
  return 1;
}
static uint32_t TXF_CALL IoOpen(void **made, uint32_t kind, OpenRequest *request, uint32_t flags) {
  (void)kind, (void)flags;
  FileIo *io = OpenFileIo(((FileIo *)request->Object)->Dir, request->Name);
  *made = io;
  return io == NULL;
}

static FileIo *OpenFileIo(const char *dir, const char *name) {
  char path[2 * MAX_PATH];
  snprintf(path, sizeof path, "%s%s", dir, name);
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  FileIo *io = calloc(1, sizeof *io);
  HostIo ops = {IoClose, IoRead, NULL, IoSeek, IoTell, IoGetInfo, IoOpen};
  io->Ops = ops;
  io->File = f;
  snprintf(io->Dir, sizeof io->Dir, "%s", dir);
  return io;
}

/* --- Output routines of every arity, counting by id -------------------- */

enum { kUser1 = 0x55534552 };
static uint32_t gCalls[kRoutineIdLast + 1];
static uint32_t gBadUser;
static int gEnded, gAnnounced;
static uint32_t gPlace[64], gKind[64], gObjects;

/* The id a routine stands for comes in the second user word. */
static void Count(uint32_t user1, uint32_t id) {
  if (user1 != kUser1 || id > kRoutineIdLast) {
    ++gBadUser;
    return;
  }
  ++gCalls[id];
}
static uint32_t Out1(uint32_t a, uint32_t u1, uint32_t u2) {
  (void)a;
  Count(u1, u2);
  return 1;
}
static uint32_t Out2(uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
  (void)a, (void)b;
  Count(u1, u2);
  return 1;
}
static uint32_t Out3(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
  (void)a, (void)b, (void)c;
  Count(u1, u2);
  return 0;
}
/* OutBreak: stops every read call, and notes the end. */
static uint32_t OnBreak(uint32_t type, uint32_t zero, uint32_t u1, uint32_t u2) {
  (void)zero;
  if (u2 == kOutBreak) Count(u1, u2);
  if (type == kBreakEnd) gEnded = 1;
  return 1;
}
/* OutControl: keeps each object's place and kind word. */
static uint32_t OnControl(uint32_t what, uint32_t arg, uint32_t place, uint32_t kind, uint32_t u1, uint32_t u2) {
  (void)arg;
  if (u2 == kOutControl) Count(u1, u2);
  if (what == kControlObjectPlace && gObjects < 64) {
    gPlace[gObjects] = place;
    gKind[gObjects++] = kind;
    gAnnounced = 1;
  }
  return 0;
}

static const struct {
  uint32_t Id;
  void *Routine;
} kCalled[] = {
    {kOutChar, (void *)Out1},       {kOutSpecial, (void *)Out1},    {kOutBreak, (void *)OnBreak},
    {kOutSection, (void *)Out3},    {kOutFailure, (void *)Out1},    {kOutTagBegin, (void *)Out3},
    {kOutTagEnd, (void *)Out2},     {kOutMode, (void *)Out2},       {kOutObjectName, (void *)Out1},
    {kOutObjectType, (void *)Out1}, {kOutControl, (void *)OnControl},
};

/* --- One text read to its end, each object read whole ------------------ */

/* Reads the text with the given routines registered after VwLocalUp (id 0
 * ends the list) and opens every announced object as it comes; answers the
 * decoded bytes read, or -1 when the instance could not be had. Every entry
 * point is called with a measured stack. */
static long ReadText(const char *path, const uint32_t *ids, void *const *routines, uint32_t user2) {
  char dir[MAX_PATH];
  snprintf(dir, sizeof dir, "%s", path);
  char *slash = strrchr(dir, '/');
  const char *name = slash != NULL ? path + (slash - dir) + 1 : path;
  if (slash != NULL) {
    slash[1] = '\0';
  } else {
    dir[0] = '\0';
  }
  FileIo *io = OpenFileIo(dir, name);
  if (io == NULL) return -2;
  const uint32_t none[1] = {0};
  void *proc = (void *)(uintptr_t)Entry("VwAllocProc", (void *)VwAllocProc, 0, none);
  if (proc == NULL) {
    IoClose(io);
    return -1;
  }
  Entry("VwLocalUp", (void *)VwLocalUp, 3, (uint32_t[]){0, 0, W(proc)});
  for (int i = 0; ids[i] != 0; ++i) Entry("VwSetSoRtn", (void *)VwSetSoRtn, 3, (uint32_t[]){ids[i], W(routines[i]), W(proc)});
  Entry("VwSetUser", (void *)VwSetUser, 3, (uint32_t[]){kUser1, user2, W(proc)});
  StreamInfo info = {0, 0};
  Entry("VwStreamOpen", (void *)VwStreamOpen, 5, (uint32_t[]){W(io), kTypeTextMail, W(name), W(&info), W(proc)});
  Entry("VwStreamSection", (void *)VwStreamSection, 2, (uint32_t[]){0, W(proc)});
  long bytes = 0;
  gEnded = 0;
  gObjects = 0;
  for (int calls = 0; !gEnded && calls < 100000; ++calls) {
    gAnnounced = 0;
    const uint32_t first = gObjects;
    Entry("VwStreamRead", (void *)VwStreamRead, 2, (uint32_t[]){0, W(proc)});
    for (uint32_t k = first; k < gObjects; ++k) {
      unsigned char save[kSaveAreaSize], buf[3000];
      uint32_t stream = 0, n = 0;
      Entry("VwStreamTell", (void *)VwStreamTell, 2, (uint32_t[]){0, W(proc)});
      Entry("VwGetData", (void *)VwGetData, 2, (uint32_t[]){W(save), W(proc)});
      const uint32_t rc =
          Entry("VwDoSpecial", (void *)VwDoSpecial, 7, (uint32_t[]){0, gPlace[k], W(&stream), gKind[k], 0, 0, W(proc)});
      if (rc == 0 && stream != 0) {
        char label[256];
        Entry("UueGetInfo", (void *)UueGetInfo, 3, (uint32_t[]){stream, kUueInfoBaseName, W(label)});
        uint32_t place = 0;
        Entry("UueSeek", (void *)UueSeek, 3, (uint32_t[]){stream, kSeekFromStart, 0});
        Entry("UueTell", (void *)UueTell, 2, (uint32_t[]){stream, W(&place)});
        while (Entry("UueRead", (void *)UueRead, 4, (uint32_t[]){stream, W(buf), sizeof buf, W(&n)}) == 0 && n > 0) {
          bytes += n;
        }
        Entry("UueClose", (void *)UueClose, 1, (uint32_t[]){stream});
      }
      Entry("VwSetData", (void *)VwSetData, 2, (uint32_t[]){W(save), W(proc)});
      Entry("VwStreamSeek", (void *)VwStreamSeek, 2, (uint32_t[]){0, W(proc)});
    }
  }
  Check(gEnded, "the text is read to its end", (long)gObjects);
  Entry("VwStreamClose", (void *)VwStreamClose, 2, (uint32_t[]){0, W(proc)});
  Entry("VwFreeProc", (void *)VwFreeProc, 1, (uint32_t[]){W(proc)});
  IoClose(io);
  return bytes;
}

/* --- The checks ---------------------------------------------------------- */

static uint32_t SlotOffset(int id) {
  if (id >= 1 && id <= 35) return 424 + 4 * (uint32_t)(id - 1);
  if (id == 104) return 564;
  return 424 + 4 * (uint32_t)id;
}

static void CheckEntryPoints(HMODULE dll) {
  uint32_t table[kRoutineTableSize] = {0};
  Entry("VwGetRtns", (void *)VwGetRtns, 2, (uint32_t[]){W(table), kRoutineTableSize});
  Check(table[kRtnStreamRead] == W(GetProcAddress(dll, "VwStreamRead")), "the routine table holds the exports", 0);
  Check(table[kRtnSetSoRtn] == W(GetProcAddress(dll, "VwSetSoRtn")), "the routine table holds the exports", 1);
  Check(Entry("VwGetInfo", (void *)VwGetInfo, 2, (uint32_t[]){0, 0}) == 0, "VwGetInfo query 0 answers 0", 0);
  Entry("VwLocalDown", (void *)VwLocalDown, 2, (uint32_t[]){0, 0});
  Entry("VwFreeProc", (void *)VwFreeProc, 1, (uint32_t[]){0});
  Entry("VwGetSectionData", (void *)VwGetSectionData, 0, NULL);
  Entry("VwSetSectionData", (void *)VwSetSectionData, 0, NULL);
  Entry("VwStreamReadRecord", (void *)VwStreamReadRecord, 0, NULL);
  const void *dllMain = (const void *)GetProcAddress(dll, "DllMain");
  Check(dllMain != NULL, "DllMain is exported", 0);
  if (dllMain != NULL) {
    for (uint32_t reason = 0; reason < 4; ++reason) {
      Check(Entry("DllMain", dllMain, 3, (uint32_t[]){W(dll), reason, 0}) == 1, "DllMain answers 1", (long)reason);
    }
  }
}

static void CheckSlots(void) {
  void *proc = VwAllocProc();
  VwLocalUp(0, NULL, proc);
  uint16_t first = 0;
  VwGetInfo(&first, kInfoRoutineOffset);
  Check(first == 424, "the first routine slot", first);
  const uint32_t *slots = (const uint32_t *)proc;
  const uint32_t noop = slots[SlotOffset(1) / 4];
  for (int id = 1; id <= kRoutineIdLast; ++id) {
    Check(slots[SlotOffset(id) / 4] == noop && noop != 0, "every slot holds the default routine", id);
  }
  /* The default routine takes any arguments and pops none of them. */
  const uint32_t zeros[8] = {0};
  for (uint32_t n = 0; n <= 8; ++n) {
    uint32_t answer = 0;
    Check(PoppedBytes((const void *)(uintptr_t)noop, n, zeros, &answer) == 0, "the default routine pops nothing", n);
    Check(answer == 1, "the default routine answers 1", (long)n);
  }
  /* Each id sets its own slot and no other; ids outside 1 to 104 none. */
  static const int32_t kIds[] = {-32768, -1, 0, 105, 0x7FFF, 0x10000, 0x10005};
  unsigned char before[kProcSize];
  for (int id = 1; id <= kRoutineIdLast + (int)(sizeof kIds / sizeof kIds[0]); ++id) {
    const int32_t given = id <= kRoutineIdLast ? id : kIds[id - kRoutineIdLast - 1];
    const int16_t low = (int16_t)(given & 0xFFFF);
    memcpy(before, proc, kProcSize);
    VwSetSoRtn((uint32_t)given, (void *)Out1, proc);
    for (int other = 1; other <= kRoutineIdLast; ++other) {
      const uint32_t want = other == low ? W(Out1) : noop;
      if (slots[SlotOffset(other) / 4] != want) {
        Check(0, "VwSetSoRtn sets the slot of its id alone", given);
        break;
      }
    }
    VwSetSoRtn((uint32_t)given, NULL, proc);
    Check(memcmp(before, proc, kProcSize) == 0, "a null routine puts the default back", given);
  }
  VwFreeProc(proc);
}

/* Every routine the filter calls, each registered with the default routine
 * in every slot but OutBreak's and OutControl's (which drive the reading):
 * it is reached with its arguments and the user words in their places. */
static void CheckEveryRoutine(const char *path) {
  for (size_t i = 0; i < sizeof kCalled / sizeof kCalled[0]; ++i) {
    const uint32_t id = kCalled[i].Id;
    memset(gCalls, 0, sizeof gCalls);
    gBadUser = 0;
    const uint32_t ids[4] = {kOutBreak, kOutControl, id, 0};
    void *const routines[3] = {(void *)OnBreak, (void *)OnControl, kCalled[i].Routine};
    /* OutFailure comes when memory for an attachment stream cannot be had. */
    ReadText(path, ids, routines, id);
    if (id == kOutFailure) {
      for (uint32_t k = 1; gCalls[id] == 0 && k < 200; ++k) {
        gAllocations = 0;
        gFailAt = k;
        ReadText(path, ids, routines, id);
      }
      gFailAt = 0;
    }
    Check(gCalls[id] > 0, "the filter calls the routine", (long)id);
    Check(gBadUser == 0, "the user words come last", (long)id);
  }
}

/* Allocation k fails, for k = 1, 2, ... until a reading makes fewer: every
 * reading ends, and leaves no block allocated or locked. */
static void FaultLoop(int count, char **paths) {
  static const uint32_t kIds[3] = {kOutBreak, kOutControl, 0};
  static void *const kRoutines[2] = {(void *)OnBreak, (void *)OnControl};
  Check(gBlockCount == 0, "no block is left before the loop", gBlockCount);
  for (int p = 0; p < count; ++p) {
    gFailAt = 0;
    gAllocations = 0;
    gBadFlags = 0;
    const long whole = ReadText(paths[p], kIds, kRoutines, 0);
    Check(whole >= 0, "the text reads without faults", whole);
    Check(gBadFlags == 0, "blocks are fixed and zero-filled (0x40) or movable (2)", (long)gBadFlags);
    Check(gProcFlags == GMEM_ZEROINIT, "the instance record is fixed and zero-filled", (long)gProcFlags);
    const uint32_t needed = gAllocations;
    uint32_t k = 1;
    for (; k <= needed; ++k) {
      gAllocations = 0;
      gFailures = 0;
      gFailAt = k;
      const long got = ReadText(paths[p], kIds, kRoutines, 0);
      if (gBlockCount != 0 || LockedBlocks() != 0 || got > whole || gFailures != 1) {
        printf("FAILED: %s, allocation %u failing: %d blocks left, %d locked, %ld of %ld bytes\n", paths[p],
               (unsigned)k, gBlockCount, LockedBlocks(), got, whole);
        ++gFailed;
        gBlockCount = 0;
      } else {
        ++gPassed;
      }
    }
    gFailAt = 0;
    printf("%s: %u allocations, each made to fail in turn\n", paths[p], (unsigned)needed);
  }
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dll_test TEXT...\n");
    return 2;
  }
  HMODULE dll = GetModuleHandleA("txfilter.dll");
  if (dll == NULL || !HookGlobalMemory(dll)) {
    fprintf(stderr, "dll_test: txfilter.dll does not import the GlobalAlloc family\n");
    return 2;
  }
  CheckEntryPoints(dll);
  CheckSlots();
  CheckEveryRoutine(argv[1]);
  FaultLoop(argc - 1, argv + 1);
  printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed != 0;
}
