/* minimal_host.c -- a whole host of the txfilter library, in C: it prints FILE's text as UTF-8 (from
 * ASCII, Latin-1 or UTF-16, other characters as '?') with each attachment the filter announces marked
 * in its place, and writes the first one's decoded bytes to OUT (not following it into part files).
 *   gcc -m32 -std=c11 minimal_host.c $(pkg-config --cflags --libs txfilter) && ./a.out FILE [OUT]
 *   i686-w64-mingw32-gcc -std=c11 -I. minimal_host.c libtxfilter.dll.a -o minimal_host.exe (for Windows)
 * Exit status 0, 1 when OUT could not be written, 2 on a bad call or a file that cannot be opened. */
#include <stdio.h>
#include <txfilter.h>
#pragma GCC diagnostic ignored "-Wunused-parameter" /* the routines take all of a call's arguments */
/* The host's I/O object: the operation table first, then the host's own. */
typedef struct { HostIo Ops; FILE *File; } FileIo;
#define FILE_OF(io) (((FileIo *)(io))->File)
static uint32_t TXF_CALL IoRead(void *io, void *dest, uint32_t count, uint32_t *delivered) {
  *delivered = (uint32_t)fread(dest, 1, count, FILE_OF(io));
  return ferror(FILE_OF(io)) != 0;
}
static uint32_t TXF_CALL IoSeek(void *io, uint32_t whence, uint32_t offset) {
  return fseek(FILE_OF(io), (long)offset, whence == kSeekFromEnd ? SEEK_END : SEEK_SET) != 0;
}
static uint32_t TXF_CALL IoTell(void *io, uint32_t *offset) {
  return (*offset = (uint32_t)ftell(FILE_OF(io))) == (uint32_t)-1;
}
static uint32_t TXF_CALL IoGetInfo(void *io, uint32_t query, void *answer) { return 1; } /* no other object to read */
/* What the routines learn, reached through the first user word. */
typedef struct { int Unicode, InField, Objects, OpenFirst, Ended; uint32_t Position, Kind; } Seen;
#define SEEN ((Seen *)(uintptr_t)user1)

/* One character as UTF-8; no control character reaches the terminal. */
static void OutChar(uint32_t c, uint32_t user1, uint32_t user2) {
  if (SEEN->InField) return;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c > 0xFF && !SEEN->Unicode) || (c >= 0xD800 && c < 0xE000)) c = '?';
  if (c < 0x80) putchar((int)c);
  else if (c < 0x800) printf("%c%c", (int)(0xC0 | c >> 6), (int)(0x80 | (c & 0x3F)));
  else printf("%c%c%c", (int)(0xE0 | c >> 12), (int)(0x80 | (c >> 6 & 0x3F)), (int)(0x80 | (c & 0x3F)));
}
static void OutSpecial(uint32_t code, uint32_t user1, uint32_t user2) {
  putchar(code == kSpecialTab ? '\t' : code == kSpecialFormFeed ? '\f' : '\n');
}
static void OutObjectName(const ObjectNameRecord *object, uint32_t user1, uint32_t user2) {
  printf("[attachment %d] ", ++SEEN->Objects); /* its label, the name, follows as characters */
}
static void OutControl(uint32_t what, uint32_t arg, uint32_t position, uint32_t kind, uint32_t user1, uint32_t user2) {
  if (what == kControlObjectPlace && SEEN->Objects == 1) SEEN->Position = position, SEEN->Kind = kind;
}
/* A mail field's value comes inside its tag, for a header panel, before the field's line. */
static void OutTagBegin(uint32_t tag, uint32_t index, const FieldTagRecord *field, uint32_t user1, uint32_t user2) {
  SEEN->InField = tag == kTagField && field->Kind != kFieldKindPreamble;
}
/* The first object is opened as soon as it is announced (VwDoSpecial takes its place and kind). */
static void OutTagEnd(uint32_t tag, uint32_t index, uint32_t user1, uint32_t user2) {
  SEEN->InField = 0;
  if (tag == kTagObject && SEEN->Objects == 1) SEEN->OpenFirst = 1;
}
static uint32_t OutBreak(uint32_t type, uint32_t zero, uint32_t user1, uint32_t user2) {
  if (type == kBreakLine) putchar('\n');
  if (type == kBreakEnd) SEEN->Ended = 1;
  return SEEN->Ended || SEEN->OpenFirst; /* 1 ends the read call */
}
/* Keeps the text's place, reads the attachment stream to its end, goes back. */
static int Extract(const Seen *seen, const char *path, void *proc) {
  unsigned char save[kSaveAreaSize], buf[4096];
  uint32_t stream = 0, n = 0, total = 0;
  VwStreamTell(0, proc), VwGetData(save, proc);
  FILE *out = fopen(path, "wb"); /* a name the user gave, never one from the text */
  int failed = out == NULL || VwDoSpecial(0, seen->Position, &stream, seen->Kind, 0, 0, proc) != 0 || stream == 0;
  while (!failed && !(failed = UueRead((void *)(uintptr_t)stream, buf, sizeof buf, &n) != 0) && n > 0) {
    failed = fwrite(buf, 1, n, out) != n;
    total += n;
  }
  if (stream != 0) UueClose((void *)(uintptr_t)stream);
  VwSetData(save, proc), VwStreamSeek(0, proc);
  if ((out != NULL && fclose(out) != 0) || failed) return fprintf(stderr, "cannot write %s\n", path), 1;
  return fprintf(stderr, "wrote %s (%lu bytes)\n", path, (unsigned long)total), 0;
}

int main(int argc, char **argv) {
  /* The filter never writes, and closes only what it opened (which takes an Open). */
  FileIo io = {{NULL, IoRead, NULL, IoSeek, IoTell, IoGetInfo, NULL}, NULL};
  StreamInfo info = {0, 0};
  Seen seen = {0};
  int status = 0;
  if (argc < 2 || argc > 3) return fprintf(stderr, "usage: %s FILE [OUT]\n", argv[0]), 2;
  if ((io.File = fopen(argv[1], "rb")) == NULL) return perror(argv[1]), 2;
  void *proc = VwAllocProc();
  if (proc == NULL) return 2;
  VwLocalUp(0, NULL, proc); /* every routine slot to the default one, then ours */
  VwSetSoRtn(kOutChar, (void *)OutChar, proc), VwSetSoRtn(kOutSpecial, (void *)OutSpecial, proc);
  VwSetSoRtn(kOutObjectName, (void *)OutObjectName, proc), VwSetSoRtn(kOutControl, (void *)OutControl, proc);
  VwSetSoRtn(kOutTagBegin, (void *)OutTagBegin, proc), VwSetSoRtn(kOutTagEnd, (void *)OutTagEnd, proc);
  VwSetSoRtn(kOutBreak, (void *)OutBreak, proc), VwSetUser((uint32_t)(uintptr_t)&seen, 0, proc);
  VwStreamOpen(&io, kTypeAnsi8, argv[1], &info, proc); /* 8-bit text, or UTF-16 by its byte-order mark */
  seen.Unicode = info.Charset == kCharsetUnicode;
  for (; !seen.Ended; seen.OpenFirst = 0) {
    VwStreamRead(0, proc);
    if (seen.OpenFirst && argc == 3) status = Extract(&seen, argv[2], proc);
  }
  if (argc == 3 && seen.Objects == 0) status = 1, fprintf(stderr, "%s: no attachment\n", argv[1]);
  VwStreamClose(0, proc), VwFreeProc(proc), fclose(io.File);
  return status;
}
