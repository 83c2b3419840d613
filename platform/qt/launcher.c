/* What a POS starts as `tavolund`: it blocks SIGTERM, SIGINT and SIGHUP before anything
 * else and runs the program itself (tavolund's private folder), which catches them as
 * it starts. Loading the program's libraries takes milliseconds; a stop signal in that
 * time waits for the program's handler instead of ending it without its result line.
 * It is linked statically: a dynamic loader would run before its first instruction. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__)
/* The process's first instruction: the signals are blocked before the C library starts
 * (rt_sigprocmask(SIG_BLOCK, {SIGHUP, SIGINT, SIGTERM}, NULL, 8)), then its own entry. */
__asm__(".section .rodata\n"
        ".balign 8\n"
        "tavolund_stop_signals:\n"
        "  .quad (1 << 0) | (1 << 1) | (1 << 14)\n" /* SIGHUP 1, SIGINT 2, SIGTERM 15 */
        ".text\n"
        ".globl tavolund_entry\n"
        ".type tavolund_entry, @function\n"
        "tavolund_entry:\n"
        "  mov $14, %eax\n"
        "  xor %edi, %edi\n"
        "  lea tavolund_stop_signals(%rip), %rsi\n"
        "  xor %edx, %edx\n"
        "  mov $8, %r10d\n"
        "  syscall\n"
        "  xor %edx, %edx\n"
        "  jmp _start\n");
#endif

/* Where the entry above is not used, as early as the C library allows. */
static void blockStopSignals(int argc, char** argv, char** envp) {
    (void)argc;
    (void)argv;
    (void)envp;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, NULL);
}
__attribute__((section(".preinit_array"),
               used)) static void (*const kBlockStopSignals)(int, char**,
                                                             char**) = blockStopSignals;

int main(int argc, char** argv) {
    (void)argc;
    char path[PATH_MAX];
    const char* why = "its own location is unknown (/proc/self/exe)";
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        char* slash = strrchr(path, '/');
        if (slash && (size_t)(slash + 1 - path) + sizeof TAVOLUND_PROGRAM <= sizeof path) {
            memcpy(slash + 1, TAVOLUND_PROGRAM, sizeof TAVOLUND_PROGRAM);
            execv(path, argv); /* the signals stay blocked, argv[0] as the caller gave it */
            why = strerror(errno);
        }
    }
    fprintf(stderr, "tavolund: the program could not be started: %s\n", why);
    printf("0\n");
    return 1;
}
