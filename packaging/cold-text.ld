/* The portable program's code that a call on the caller's line never runs (the sysop's
   curses screen, telnet's compression, the unwinder that only a failure needs, the
   C library's wide-character, locale-loading and message-catalogue code, the demangler of
   std::terminate) goes to a segment of its own, apart from the code a call runs.  The
   kernel maps a program's text a whole folio at a time, so code that shares a segment with
   the running code costs every door resident memory even when it never runs; a segment
   nobody jumps into costs nothing.  A name listed here that a call does run still works,
   it only costs that memory again (bench/call_floor_bench.cpp measures it).  The door's own
   objects are not named: their copies of shared inline functions and their static
   constructors run in every call. */
SECTIONS
{
  . = ALIGN(CONSTANT (MAXPAGESIZE)) + CONSTANT (MAXPAGESIZE);
  .text.cold :
  {
    *libncursesw.a:*(.text .text.*)
    *libtinfo.a:*(.text .text.*)
    *libz.a:*(.text .text.*)
    *libstdc++.a:cp-demangle.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2.o(.text .text.*)
    *libgcc.a:*(.text .text.*)
    *libc.a:gconv*.o(.text .text.*)
    *libc.a:dl-open.o(.text .text.*)
    *libc.a:dl-close.o(.text .text.*)
    *libc.a:dl-deps.o(.text .text.*)
    *libc.a:dcigettext.o(.text .text.*)
    *libc.a:loadmsgcat.o(.text .text.*)
    *libc.a:plural.o(.text .text.*)
    *libc.a:printf_fp.o(.text .text.*)
    *libc.a:printf_fphex.o(.text .text.*)
    *libc.a:vfwprintf-internal.o(.text .text.*)
    *libc.a:wfileops.o(.text .text.*)
    *libc.a:wgenops.o(.text .text.*)
  }
}
INSERT AFTER .fini;
